#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/held_queue.hpp"
#include "platform/music_service.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// The queue of a player that keeps its queue itself (the simulated player, the GStreamer one):
// its entries, the current one, and the queue object that shows it. Every new queue is a NEW
// object: observers of the old one hear nothing more, and it keeps showing its last entry. A move
// to another entry tells the object's observers.
// Not thread-safe; call from the main thread only.
class QueueCursor {
 public:
  explicit QueueCursor(Runtime& runtime)
      : runtime_(runtime), object_(std::make_shared<HeldQueue>(runtime)) {}

  // A new queue of `songs`, standing at the first song whose id is `startingAt.id` (the first
  // song when none is).
  void setSongs(std::vector<Song> songs, const Song& startingAt) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < songs.size(); ++i) {
      if (songs[i].id == startingAt.id) {
        start = i;
        break;
      }
    }
    std::vector<QueueEntry> entries;
    entries.reserve(songs.size());
    for (auto& song : songs) entries.push_back(QueueEntry{Item(std::move(song))});
    setEntries(std::move(entries), start);
  }
  // A new queue of `entries`, standing at `index` (at no entry when it is past the last).
  void setEntries(std::vector<QueueEntry> entries, std::size_t index) {
    entries_ = std::move(entries);
    index_ = std::min(index, entries_.size());
    object_ = std::make_shared<HeldQueue>(runtime_, current());
  }
  // Stands at entry `index` (at no entry when it is past the last); the observers are told when
  // that is another entry. Answers whether it is.
  bool moveTo(std::size_t index) {
    index = std::min(index, entries_.size());
    if (index == index_) return false;
    index_ = index;
    object_->show(current());
    return true;
  }
  // Puts `entry` in place of the current entry (after the last, when there is none); none: stands
  // at no entry. The observers are told.
  void setCurrent(std::optional<QueueEntry> entry) {
    if (!entry) {
      index_ = entries_.size();
    } else if (hasEntry()) {
      entries_[index_] = std::move(*entry);
    } else {
      entries_.push_back(std::move(*entry));
      index_ = entries_.size() - 1;
    }
    object_->show(current());
  }

  // Where a skip goes. To the next entry: none on the last one (the player then stops there).
  std::optional<std::size_t> nextIndex() const {
    if (index_ + 1 >= entries_.size()) return std::nullopt;
    return index_ + 1;
  }
  // To the previous entry: on the first entry, back to it; at no entry, to the last.
  std::size_t previousIndex() const { return index_ > 0 ? index_ - 1 : 0; }

  bool hasEntry() const { return index_ < entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::size_t index() const { return index_; }
  // Entry `index`, or none past the last.
  std::optional<QueueEntry> entry(std::size_t index) const {
    return index < entries_.size() ? std::optional(entries_[index]) : std::nullopt;
  }
  std::optional<QueueEntry> current() const { return entry(index_); }
  // The song of entry `index`, if it is one.
  const Song* songAt(std::size_t index) const {
    if (index >= entries_.size() || !entries_[index].item) return nullptr;
    return std::get_if<Song>(&*entries_[index].item);
  }
  const std::vector<QueueEntry>& entries() const { return entries_; }
  // The queue object observers see now.
  const std::shared_ptr<HeldQueue>& object() const { return object_; }

 private:
  Runtime& runtime_;
  std::vector<QueueEntry> entries_;
  std::size_t index_ = 0;
  std::shared_ptr<HeldQueue> object_;
};

}  // namespace sonovel
