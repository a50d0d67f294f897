// Armed start: loads and prepares a song ahead of a synchronized start.
#include "music/music.hpp"
#include "music/start_selection.hpp"

namespace sonovel {

// {"id":6,"cmd":"arm","ids":["1","2"],"startIndex":0} -> {"id":6,"ok":true,"result":true}
asio::awaitable<void> Music::arm(std::vector<std::string> ids, std::int64_t startIndex) {
  StartSelection selection = co_await selectStart(*this, std::move(ids), startIndex);
  const std::string id = selection.startSong.id;
  Player& player = service_.player;

  // Arming the armed song again, or a song that stands loaded and idle, needs no player call:
  // the queue and the position stay as they are. The armed song counts only while the player
  // still stands at it: a skip, or a start of another song, has moved the queue away from it.
  if (armedId == id && currentSongId() == id && !isPlaying()) co_return;
  if (!isPlaying() && currentSongId() == id) {
    armedId = id;
    co_return;
  }

  player.setQueue(std::move(selection.songList), selection.startSong);
  watchQueue();
  co_await player.prepareToPlay();
  armedId = id;
}

}  // namespace sonovel
