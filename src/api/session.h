#pragma once
// Sessions: who is logged in, kept in memory only, looked up by token on every request.
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace hw::api {

struct Session {
    std::string Token;
    int64_t UserID = 0;
    std::string Username;
    std::string Name;
    std::string Role;
    std::string Floor;
    int64_t ElderID = 0;
};

// The token → session map, guarded by one reader/writer lock held only for the map operation.
class SessionStore {
public:
    void put(const Session& s);
    std::optional<Session> find(const std::string& token) const;
    std::optional<Session> remove(const std::string& token);
    // Ends every session of an account (disabled, role/floor/resident changed, password reset).
    size_t endForUser(int64_t userId);
    // Ends every session but the one with `keepToken` (after a restore: the accounts may differ).
    size_t endAllBut(const std::string& keepToken);
    size_t size() const;

private:
    mutable std::shared_mutex mu_;
    std::unordered_map<std::string, Session> map_;
};

}  // namespace hw::api
