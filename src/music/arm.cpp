// Armed start: loads and prepares a song ahead of a synchronized start.
#include "music/start_selection.hpp"
#include "music/starts.hpp"

namespace sonovel {

asio::awaitable<void> Starts::arm(std::vector<std::string> ids, std::int64_t startIndex) {
  StartSelection selection = co_await selectStart(lookup_, std::move(ids), startIndex);
  const std::string id = selection.startSong.id;
  Player& player = player_;

  // Arming the armed song again, or a song that stands loaded and idle, needs no player call:
  // the queue and the position stay as they are. The armed song counts only while the player
  // still stands at it: a skip, or a start of another song, has moved the queue away from it.
  if (armedId_ == id && watch_.currentSongId() == id && !watch_.isPlaying()) co_return;
  if (!watch_.isPlaying() && watch_.currentSongId() == id) {
    armedId_ = id;
    co_return;
  }

  player.setQueue(std::move(selection.songList), selection.startSong);
  watch_.watchQueue();
  co_await player.prepareToPlay();
  armedId_ = id;
}

}  // namespace sonovel
