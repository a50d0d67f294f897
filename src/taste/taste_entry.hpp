#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonovel {

// Where a taste entry came from.
enum class TasteSource { heavy, recent, library };
// What a taste entry names.
enum class TasteKind { album, song };

// One album or song of the user's listening taste.
struct TasteEntry {
  std::string title;
  std::string artist;  // empty when unknown
  TasteSource source = TasteSource::recent;
  TasteKind kind = TasteKind::song;
  std::optional<std::string> id;          // a catalog identifier the host can play, when known
  std::optional<std::int64_t> playCount;  // library songs only, when known

  bool operator==(const TasteEntry&) const = default;
};

// The user's listening taste: the entries, and their artists ranked by frequency.
struct TasteResult {
  std::vector<TasteEntry> songs;
  std::vector<std::string> artists;
};

}  // namespace sonovel
