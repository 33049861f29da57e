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
//
// A login reads the account, spends a while on the password hash, then adds its session. Sessions
// ended meanwhile (the account was disabled, its password reset) must not come back through that
// login: it takes a `mark` before reading the account and adds with `putIfCurrent`, which refuses
// when the account's sessions were ended after the mark.
class SessionStore {
public:
    void put(const Session& s);
    // Before reading the account a session will be built from.
    uint64_t mark() const;
    // Adds the session unless the account's sessions (or all sessions) were ended after `mark`.
    bool putIfCurrent(const Session& s, uint64_t mark);
    std::optional<Session> find(const std::string& token) const;
    std::optional<Session> remove(const std::string& token);
    // Ends every session of an account but the one with `keepToken` (disabled, role/floor/resident
    // changed, password reset), and refuses the logins of it still in flight.
    size_t endForUser(int64_t userId, const std::string& keepToken = {});
    // Ends every session but the one with `keepToken` (after a restore: the accounts may differ).
    size_t endAllBut(const std::string& keepToken);
    size_t size() const;

private:
    mutable std::shared_mutex mu_;
    std::unordered_map<std::string, Session> map_;
    uint64_t epoch_ = 0;                           // counts endings
    uint64_t allEnded_ = 0;                        // epoch of the last endAllBut
    std::unordered_map<int64_t, uint64_t> ended_;  // account → epoch of its last ending
};

}  // namespace hw::api
