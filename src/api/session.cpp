/*
 * Keeps login sessions in one hash map keyed by token: lookups share the lock and run side by
 * side, while adding or ending sessions takes it exclusively. Sessions are handed out by value, so
 * no caller holds a reference into the map once the lock is released.
 */
#include "api/session.h"

#include <mutex>

namespace hw::api {

void SessionStore::put(const Session& s) {
    std::unique_lock lock(mu_);
    map_[s.Token] = s;
}

std::optional<Session> SessionStore::find(const std::string& token) const {
    std::shared_lock lock(mu_);
    auto it = map_.find(token);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

std::optional<Session> SessionStore::remove(const std::string& token) {
    std::unique_lock lock(mu_);
    auto it = map_.find(token);
    if (it == map_.end()) return std::nullopt;
    // Moved out before the erase, which destroys the entry the iterator points to.
    Session s = std::move(it->second);
    map_.erase(it);
    return s;
}

size_t SessionStore::endForUser(int64_t userId) {
    std::unique_lock lock(mu_);
    return std::erase_if(map_, [&](const auto& kv) { return kv.second.UserID == userId; });
}

size_t SessionStore::endAllBut(const std::string& keepToken) {
    std::unique_lock lock(mu_);
    return std::erase_if(map_, [&](const auto& kv) { return kv.first != keepToken; });
}

size_t SessionStore::size() const {
    std::shared_lock lock(mu_);
    return map_.size();
}

}  // namespace hw::api
