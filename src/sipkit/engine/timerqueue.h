// One-shot timers ordered by due time (milliseconds on the stack's clock).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sipkit {

class TimerQueue {
  public:
    using Id = uint64_t;

    Id Add(int64_t due, std::function<void()> fn) {
        Id id = ++lastId_;
        heap_.emplace(std::make_pair(due, id), std::move(fn));
        due_[id] = due;
        return id;
    }

    void Cancel(Id id) {
        auto it = due_.find(id);
        if (it == due_.end()) {
            return;
        }
        heap_.erase(std::make_pair(it->second, id));
        due_.erase(it);
    }

    std::optional<int64_t> NextDue() const {
        if (heap_.empty()) {
            return std::nullopt;
        }
        return heap_.begin()->first.first;
    }

    // Takes every timer due at `now` off the queue and returns their callbacks in due order.
    std::vector<std::function<void()>> TakeDue(int64_t now) {
        std::vector<std::function<void()>> out;
        while (!heap_.empty() && heap_.begin()->first.first <= now) {
            auto node = heap_.extract(heap_.begin());
            due_.erase(node.key().second);
            out.push_back(std::move(node.mapped()));
        }
        return out;
    }

    size_t Size() const { return due_.size(); }

  private:
    Id lastId_ = 0;
    std::map<std::pair<int64_t, Id>, std::function<void()>> heap_;
    std::unordered_map<Id, int64_t> due_;
};

} // namespace sipkit
