#pragma once
// Start-up steps 2 to 8 and the shutdown sequence.
#include <memory>
#include <optional>
#include <string>

#include "api/server.h"
#include "database/db.h"

namespace hw::app {

struct Runtime {
    std::unique_ptr<db::Database> db;
    std::unique_ptr<api::Server> server;
    std::string apiBase;  // "http://" + the listening address
};

// Opens the log, the database, runs the schema script and the initial data, starts the API and writes
// the start line. Returns the error text of the first failing step.
std::optional<std::string> initRuntime(Runtime& rt);

// Closes the API and the database and writes "程序退出"; runs at most once per process.
void shutdown(Runtime& rt);

}  // namespace hw::app
