/*
 * Tests making, listing and restoring database backups, mostly through the HTTP API, and the daily
 * automatic backup through the server's Backups object. BackupApi adds helpers that make a backup,
 * upload a file as a restore, and read the live database's raw bytes to prove that nothing
 * changed. A restore is followed through its stages: the upload is checked, a safety backup is
 * made, the file is staged beside the live database and put in its place, and all sessions end.
 * File names carry the time to the second, so several tests pin the clock and move it on between
 * backups.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "api/backup.h"
#include "config/config.h"
#include "support/api_fixture.h"
#include "support/raw_socket.h"
#include "util/clock.h"

namespace hw::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string. The live-bytes helper relies on this when
// there is no write-ahead log on disk.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// 2026-05-28 10:00 local time, plus `days`.
util::Clock::time_point dayAt(int days, int hour = 10) {
    // Days are added as spans of 24 hours: dayAt(1, 0) is 28 May 00:00 plus 24 hours, the first
    // moment of 29 May.
    return localAt(2026, 5, 28, hour) + std::chrono::hours(24 * days);
}

class BackupApi : public ApiFixture {
protected:
    void TearDown() override {
        // The test clock outlives a single test, so it is reset here; otherwise the pinned time
        // would leak into the next one.
        util::useSystemClock();
        ApiFixture::TearDown();
    }
    std::string backupDir() const { return (dir_->path / "backups").string(); }
    std::string liveDb() { return db().path(); }
    // The live database's bytes, its write-ahead log included.
    std::string liveBytes() { return readFile(liveDb()) + "|" + readFile(liveDb() + "-wal"); }

    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. A failed backup gives a null JSON value.
    json backupNow() {
        Reply r = post("/api/backup", {{"note", "手动备份"}}, admin());
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.status == 200 ? r.data() : json();
    }
    // An empty token means the admin's. Each upload uses a client of its own.
    Reply upload(const std::string& fileName, const std::string& bytes, const std::string& token = "") {
        HttpClient c(server().port());
        return c.upload("/api/restore", "file", fileName, bytes, token.empty() ? admin() : token);
    }
    // A copy of a backup, changed by `edit` through a connection of its own.
    std::string editedBackup(const std::string& backup, const std::function<void(db::Database&)>& edit) {
        std::string copy = (dir_->path / "edited.db").string();
        fs::copy_file(backup, copy, fs::copy_options::overwrite_existing);
        {
            // The inner scope closes this connection before the file is read. SQLite folds a
            // write-ahead log into the main file when the last connection closes, so reading
            // earlier could miss the edits.
            auto d = db::Database::open(copy);
            edit(*d);
        }
        std::string bytes = readFile(copy);
        fs::remove(copy);
        return bytes;
    }
    std::vector<std::string> backupFiles() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(backupDir())) out.push_back(e.path().filename().string());
        // Directory order is unspecified, and sorting makes two listings comparable. The folder
        // must already exist, because the iterator throws if it does not.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(BackupApi, BackupIsListedWithItsIndexAndAFileGoneByHandStaysListed) {
    json b = backupNow();
    std::string path = b["file_path"];
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(backupDir()));
    EXPECT_EQ(b["size"], static_cast<int64_t>(fs::file_size(path)));
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("hearthwell-"));
    // The validator returns the reason for refusal, so an empty string means that the file passed.
    EXPECT_EQ(api::validateDatabaseFile(path), "");
    json log = lastLog();
    EXPECT_EQ(log["module"], "数据备份");
    EXPECT_EQ(log["action"], "备份");
    EXPECT_EQ(log["target"], fs::path(path).filename().string());
    EXPECT_TRUE(log["after_value"].get<std::string>().starts_with("大小 ")) << log;

    Reply r = get("/api/backups", admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.data()["dir"], backupDir());
    json row = r.data()["list"][0];
    EXPECT_EQ(row["file_path"], path);
    EXPECT_EQ(row["exists"], true);
    EXPECT_EQ(row["sha256"], api::fileSHA256(path));
    EXPECT_EQ(row["sha256"].get<std::string>().size(), 64u);

    // The size is kept aside because row is overwritten below. Once the file is gone the list can
    // only repeat the size stored in the index.
    int64_t recorded = row["size"];
    fs::remove(path);
    row = get("/api/backups", admin()).data()["list"][0];
    EXPECT_EQ(row["exists"], false);
    EXPECT_EQ(row["size"], recorded);
}

TEST_F(BackupApi, TwoBackupsInOneSecondAndWhoMayBackUp) {
    // With the clock pinned, both backups want the same file name. The second must fail and leave
    // the first file alone, not overwrite it.
    util::setClockForTest(dayAt(0));
    backupNow();
    Reply second = post("/api/backup", json::object(), admin());
    expectFailure(second, 500, "BACKUP_FAILED", "备份失败：output file already exists");
    EXPECT_EQ(backupFiles().size(), 1u);

    expectFailure(post("/api/backup", json::object(), tokenFor("nurse")), 403, "FORBIDDEN", "当前角色无权执行该操作");
    expectFailure(get("/api/backups", tokenFor("nurse_head")), 403, "FORBIDDEN", "当前角色无权查看该页面");
    // The content is no database either, so this answer shows that the role is checked before the
    // file.
    expectFailure(upload("x.db", "x", tokenFor("nurse")), 403, "FORBIDDEN", "当前角色无权执行该操作");
    expectFailure(get("/api/system/info"), 401, "UNAUTHORIZED", "登录已失效，请重新登录");
}

TEST_F(BackupApi, RestoreNamesAndMissingFile) {
    std::string good = readFile(backupNow()["file_path"]);
    // The bytes are a valid backup in all these uploads, so only the name or the form field can
    // cause the refusal. The name must end in .db; having it in the middle is not enough.
    expectFailure(upload("备份.sqlite", good), 400, "VALIDATION", "仅支持 .db 备份文件");
    expectFailure(upload("备份.db.txt", good), 400, "VALIDATION", "仅支持 .db 备份文件");
    HttpClient c(server().port());
    expectFailure(c.upload("/api/restore", "other", "a.db", good, admin()), 400, "VALIDATION", "请选择备份文件");
    // The extension is matched without regard to case. This upload really restores and so ends the
    // sessions, which is why it comes last.
    Reply upper = upload("HEARTHWELL.DB", good);
    EXPECT_EQ(upper.status, 200) << upper.raw;
}

TEST_F(BackupApi, HostileUploadsAreRefusedAndTheLiveDatabaseStaysByteForByte) {
    std::string backup = backupNow()["file_path"];
    std::string good = readFile(backup);
    // The lambda runs at once and yields the backup's bytes with a single byte changed.
    auto flipped = [&] {
        std::string bytes = good;
        // The page header of the residents' table: its kind byte made nonsense.
        std::string copy = (dir_->path / "probe.db").string();
        // A separate copy is opened to look up the page, which leaves the backup itself untouched
        // for the cases below.
        writeFile(copy, good);
        int64_t root, pageSize;
        {
            auto d = db::Database::open(copy);
            root = d->scalar("SELECT rootpage FROM sqlite_master WHERE name='elder'").get<int64_t>();
            pageSize = d->scalar("PRAGMA page_size").get<int64_t>();
        }
        fs::remove(copy);
        // SQLite numbers pages from 1, so root page 5 with 4096-byte pages starts at 4 × 4096 =
        // 16384. Page 1 begins with the 100-byte file header, hence the extra offset. Flipping
        // seven bits turns a table leaf's 0x0D into 0x72, which is no valid page kind.
        bytes[static_cast<size_t>((root - 1) * pageSize + (root == 1 ? 100 : 0))] ^= 0x7F;
        return bytes;
    }();
    std::string random(64 << 10, '\0');
    // The fixed seed gives the same 65536 bytes in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (auto& ch : random) ch = static_cast<char>(rng());
    // The reasons follow the layers of the check. The first three files are not SQLite at all; the
    // next two still have a valid header but fail the integrity check; the rest are sound
    // databases whose schema is not acceptable.
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"empty file", "", "文件不是 SQLite 数据库"},
        {"random bytes", random, "文件不是 SQLite 数据库"},
        {"text named .db", "备份说明：这不是数据库\r\n", "文件不是 SQLite 数据库"},
        {"truncated backup", good.substr(0, good.size() / 2), "数据库完整性检查未通过"},
        {"flipped byte in a page", flipped, "数据库完整性检查未通过"},
        {"no residents' table",
         editedBackup(backup,
                      [](db::Database& d) {
                          // With foreign keys on, SQLite deletes a table's rows before dropping
                          // it, and rows in other tables that refer to them could make the drop
                          // fail.
                          d.exec("PRAGMA foreign_keys=OFF");
                          d.exec("DROP TABLE elder");
                      }),
         "缺少数据表 elder"},
        {"hostile trigger",
         editedBackup(backup,
                      [](db::Database& d) {
                          // A restore writes its own row to sys_log in the restored database, so
                          // this trigger would empty the residents' table straight away.
                          d.exec("CREATE TRIGGER wipe AFTER INSERT ON sys_log BEGIN DELETE FROM elder; END");
                      }),
         "包含不允许的触发器、视图或虚拟表"},
        {"one of the program's triggers with another body",
         editedBackup(backup,
                      [](db::Database& d) {
                          // The name is one the program uses, so comparing names alone would let
                          // this through; the trigger's body has to be compared too.
                          d.exec("DROP TRIGGER trg_visit_tally_insert");
                          d.exec(
                              "CREATE TRIGGER trg_visit_tally_insert "
                              "AFTER INSERT ON visit BEGIN DELETE FROM "
                              "sys_user; END");
                      }),
         "包含不允许的触发器、视图或虚拟表"},
        {"hostile view",
         editedBackup(backup, [](db::Database& d) { d.exec("CREATE VIEW v AS SELECT zeroblob(1000000000) AS x"); }),
         "包含不允许的触发器、视图或虚拟表"},
    };
    // Sign in before taking the snapshot: a login writes to sys_log and would change the live
    // bytes.
    std::string token = admin();
    std::vector<std::string> before = backupFiles();
    std::string live = liveBytes();
    for (const auto& c : cases) {
        expectFailure(upload("backup.db", c.bytes, token), 400, "VALIDATION", "备份文件校验失败：" + c.reason);
        // A plain comparison is used because EXPECT_EQ would print both databases on failure.
        EXPECT_TRUE(liveBytes() == live) << c.name << ": the live database changed";
        EXPECT_EQ(backupFiles(), before) << c.name << ": no safety backup before the check passed";
        EXPECT_FALSE(fs::exists(dir_->path / "restore-upload.db")) << c.name;
    }
    // Still the same session and data.
    EXPECT_EQ(get("/api/me", token).status, 200);
}

TEST_F(BackupApi, AnUploadOneByteOverTheLimitIsRefused) {
    std::string token = admin();
    std::string live = liveBytes();
    const std::string boundary = "hwboundary";
    // The multipart request is built by hand so that the file part can be sent in pieces and never
    // held in memory as a whole.
    std::string head = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.db\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n";
    std::string tail = "\r\n--" + boundary + "--\r\n";
    // One byte over the limit is the smallest size that must be refused.
    const size_t fileSize = api::kMaxUploadFile + 1;
    RawSocket s(server().port());
    ASSERT_TRUE(s.connected());
    std::string request =
        "POST /api/restore HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server().port()) +
        "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
        "\r\nContent-Length: " + std::to_string(head.size() + fileSize + tail.size()) + "\r\n\r\n" + head;
    // Sending stops at the first failure, as the server may answer and close before the whole body
    // has arrived. The answer is read in either case.
    bool sent = s.sendAll(request);
    std::string piece(1 << 20, 'x');
    for (size_t left = fileSize; sent && left > 0;) {
        // The last piece may be shorter: with 2.5 MiB left, the pieces are 1, 1 and 0.5 MiB.
        size_t n = std::min(left, piece.size());
        sent = s.sendAll(std::string_view(piece).substr(0, n));
        left -= n;
    }
    if (sent) s.sendAll(tail);
    std::string answer = s.receive(std::chrono::seconds(60));
    EXPECT_EQ(statusOf(answer), 400) << answer.substr(0, 300);
    EXPECT_NE(answer.find("\"VALIDATION\""), std::string::npos) << answer.substr(0, 300);
    EXPECT_NE(answer.find("备份文件过大"), std::string::npos) << answer.substr(0, 300);
    EXPECT_TRUE(liveBytes() == live);
    EXPECT_FALSE(fs::exists(dir_->path / "restore-upload.db"));
    EXPECT_EQ(get("/api/me", token).status, 200);

    // A body whose length alone is beyond the limit is refused from its head, with the same words.
    RawSocket big(server().port());
    ASSERT_TRUE(big.connected());
    // Only the head is sent, and no body byte follows it. The answer must come from the declared
    // length alone, within ten seconds.
    big.sendAll("POST /api/restore HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server().port()) +
                "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                "\r\nContent-Length: " + std::to_string(2 * api::kMaxUploadFile) + "\r\n\r\n");
    auto refused = big.answer(std::chrono::seconds(10));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 400) << refused->body;
    EXPECT_NE(refused->body.find("\"VALIDATION\""), std::string::npos) << refused->body;
    EXPECT_NE(refused->body.find("备份文件过大"), std::string::npos) << refused->body;
    EXPECT_TRUE(liveBytes() == live);
}

TEST_F(BackupApi, RestoreBringsBackTheBackupAndEndsEverySession) {
    // Both sessions are opened before the restore, so that the end of the test can show them
    // revoked for different accounts.
    std::string admin1 = admin(), nurse = tokenFor("nurse");
    util::setClockForTest(dayAt(0));
    json b = backupNow();
    int64_t elders = num("SELECT COUNT(*) FROM elder");
    // This count includes the row of the backup just made. The copy was taken before that row was
    // written, so the restored file holds one row fewer.
    int64_t indexRows = num("SELECT COUNT(*) FROM backup_index");
    // These changes come after the backup, so a working restore must undo both of them.
    db().exec("DELETE FROM elder_contact");
    db().exec("UPDATE elder SET name='改过的名字' WHERE id=1");
    // Five seconds on, so that file names stamped with the time cannot coincide.
    util::setClockForTest(dayAt(0) + std::chrono::seconds(5));

    Reply r = upload("我的备份.db", readFile(b["file_path"]), admin1);
    ASSERT_EQ(r.status, 200) << r.raw;
    std::string safety = r.data()["backup_before_restore"];
    EXPECT_TRUE(fs::exists(safety));
    EXPECT_NE(safety, b["file_path"]);

    EXPECT_EQ(num("SELECT COUNT(*) FROM elder"), elders);
    EXPECT_NE(text("SELECT name FROM elder WHERE id=1"), "改过的名字");
    EXPECT_GT(num("SELECT COUNT(*) FROM elder_contact"), 0);
    // The restored file's own index: the safety backup is not in it.
    EXPECT_EQ(num("SELECT COUNT(*) FROM backup_index"), indexRows - 1);
    EXPECT_EQ(num("SELECT COUNT(*) FROM backup_index WHERE file_path=?", {safety}), 0);
    // The log is read from the restored database, so the entry must have been written after the
    // switch; one written before it would be lost with the old file.
    json log = lastLog();
    EXPECT_EQ(log["action"], "恢复");
    EXPECT_EQ(log["target"], "我的备份.db");
    EXPECT_EQ(log["after_value"], "已从备份恢复，恢复前备份：" + safety);
    EXPECT_FALSE(fs::exists(dir_->path / "restore-upload.db"));
    EXPECT_FALSE(fs::exists(liveDb() + ".restore"));

    for (const auto& t : {admin1, nurse})
        expectFailure(get("/api/me", t), 401, "UNAUTHORIZED", "登录已失效，请重新登录");
    // The fixture's remembered tokens are dead now. Clearing them makes admin() sign in again,
    // against the restored accounts.
    tokens_.clear();
    EXPECT_EQ(get("/api/elders", admin()).status, 200);
}

TEST_F(BackupApi, RequestsDuringARestoreNeverMeetAClosedDatabase) {
    std::string good = readFile(backupNow()["file_path"]);
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::vector<std::string> wrong;
    std::mutex mu;
    // Four reader threads may report at once, so the lock guards the list.
    auto note = [&](const Reply& r) {
        std::lock_guard lock(mu);
        wrong.push_back(std::to_string(r.status) + " " + r.raw);
    };
    std::vector<std::thread> readers;
    // The threads use these local variables by reference, so they must all be joined before the
    // test returns.
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            HttpClient c(server().port());
            auto signIn = [&] {
                Reply r = c.send("POST", "/api/login",
                                 json{{"username", "nurse"}, {"password", config::kInitialStaffPassword}}.dump());
                if (r.status != 200) note(r);
                // After a failed sign-in the token is empty. The next request is then answered
                // with 401, and the loop tries to sign in again.
                return r.status == 200 ? r.data()["token"].get<std::string>() : "";
            };
            std::string token = signIn();
            while (!done) {
                Reply r = c.send("GET", "/api/elders?page_size=5", "", token);
                ++answered;
                // A restore ends the sessions: sign in again (and read the restored file).
                if (r.status == 401)
                    token = signIn();
                else if (r.status != 200)
                    note(r);
            }
        });
    for (int k = 0; k < 3; ++k) {
        // The rounds run at 10, 20 and 30 seconds past the hour, which keeps their time-stamped
        // names apart.
        util::setClockForTest(dayAt(0) + std::chrono::seconds(10 * k + 10));
        // Each restore ends every session, so a remembered admin token would fail from the second
        // round on.
        Reply r = upload("b.db", good, login("admin", config::kInitialAdminPassword));
        EXPECT_EQ(r.status, 200) << r.raw;
    }
    // The flag must be set before joining, or the readers would never leave their loop. After the
    // joins the list can be read without the lock.
    done = true;
    for (auto& t : readers) t.join();
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong.front();
    // Without this check the test would also pass if the readers had sent nothing.
    EXPECT_GT(answered, 0);
}

TEST_F(BackupApi, AFailedCopyLeavesTheLiveDatabaseInUse) {
    std::string good = readFile(backupNow()["file_path"]);
    // The new name is in the live database but not in the backup, so it tells which of the two is
    // in use afterwards.
    db().exec("UPDATE elder SET name='现在的名字' WHERE id=1");
    // The staging file's place is taken by a folder: the copy cannot be written.
    fs::create_directories(liveDb() + ".restore");
    Reply r = upload("b.db", good);
    ASSERT_EQ(r.code(), "RESTORE_FAILED") << r.raw;
    std::string message = r.body["message"];
    std::string head = "覆盖数据库失败，请使用安全备份恢复：";
    ASSERT_TRUE(message.starts_with(head)) << message;
    // The rest of the message is the path of the safety backup, and that file must really exist,
    // since the user is told to restore from it.
    EXPECT_TRUE(fs::exists(message.substr(head.size())));
    EXPECT_EQ(text("SELECT name FROM elder WHERE id=1"), "现在的名字");
    EXPECT_EQ(get("/api/me", admin()).status, 200);
    EXPECT_TRUE(fs::exists(dir_->path / "restore-upload.db")) << "kept after a failed copy";
}

TEST_F(BackupApi, AfterAFailedReopenRequestsAnswerTheirOwnErrorsUntilTheFileOpensAgain) {
    // The token is fetched while the database still opens, because a login needs it.
    std::string token = admin();
    std::string folder = fs::path(liveDb()).parent_path().string(), moved = folder + ".moved";
    // The file's folder replaced by a plain file: the database cannot be opened again.
    EXPECT_THROW(db().reopenAfter([&](const std::string&) {
        // The folder is moved aside and kept, so that the same database can be put back later.
        fs::rename(folder, moved);
        writeFile(folder, "x");
    }),
                 db::ReopenFailed);
    const struct {
        const char* method;
        const char* path;
        const char* code;
    } requests[] = {
        {"GET", "/api/elders?page_size=5", "QUERY_FAILED"},
        {"GET", "/api/backups", "QUERY_FAILED"},
        {"POST", "/api/backup", "BACKUP_FAILED"},
    };
    for (const auto& r : requests) {
        // Each route must answer with its own error code, which shows that the failure reaches its
        // handler and does not end the process.
        Reply a = send(r.method, r.path, r.method == std::string("POST") ? "{}" : "", token);
        EXPECT_EQ(a.status, 500) << r.path << ": " << a.raw;
        EXPECT_EQ(a.code(), r.code) << r.path << ": " << a.raw;
    }
    EXPECT_EQ(get("/api/health").status, 200) << "the process is still serving";
    // The plain file has to go first, since a folder cannot be renamed onto it.
    fs::remove(folder);
    fs::rename(moved, folder);
    // No restart and no new login: the same token works as soon as the file can be opened again.
    EXPECT_EQ(get("/api/elders?page_size=5", token).status, 200);
}

TEST_F(BackupApi, SystemInformation) {
    // Any signed-in role will do here, so the read-only family account is used.
    Reply r = get("/api/system/info", tokenFor("family_md001"));
    ASSERT_EQ(r.status, 200) << r.raw;
    json d = r.data();
    EXPECT_EQ(d["product"], "桐荫里 Hearthwell");
    EXPECT_EQ(d["product_id"], "hearthwell");
    EXPECT_EQ(d["version"], "1.0.0");
    EXPECT_EQ(d["vendor"], "远舟软件");
    EXPECT_EQ(d["phone"], config::kVendorPhone);
    EXPECT_EQ(d["data_dir"], dir_->str());
    EXPECT_EQ(d["db_path"], liveDb());
    EXPECT_EQ(d["db_size"], static_cast<int64_t>(fs::file_size(liveDb())));
    EXPECT_EQ(d["backup_dir"], backupDir());
    EXPECT_EQ(d["log_dir"], (dir_->path / "logs").string());
    EXPECT_EQ(d["os"], "linux");
    EXPECT_TRUE(d["arch"] == "amd64" || d["arch"] == "arm64") << d["arch"];
    // The server has just started, so the uptime is in seconds alone, such as "3s". A form with
    // minutes, such as "1m5s", would fail.
    std::string up = d["uptime"];
    EXPECT_TRUE(up.size() >= 2 && up.back() == 's' && up.find('m') == std::string::npos) << up;
    EXPECT_TRUE(util::isDateTime(d["server_time"].get<std::string>()));
}

// ---- the automatic backup ----

TEST_F(BackupApi, AutomaticBackupOncePerDayVerifiedAndLogged) {
    api::Backups& b = server().backups();
    util::setClockForTest(dayAt(0));
    // The result tells whether a run took place, so the second call on the same day returns false.
    EXPECT_TRUE(b.runAutomaticIfDue());
    EXPECT_FALSE(b.runAutomaticIfDue()) << "one per day";
    auto files = backupFiles();
    ASSERT_EQ(files.size(), 1u);
    // The name comes from the pinned clock: 28 May 2026, 10:00:00 gives 20260528-100000, and
    // "-auto" sets it apart from manual backups.
    EXPECT_EQ(files[0], "hearthwell-20260528-100000-auto.db");
    json log = lastLog();
    EXPECT_EQ(log["username"], "system");
    EXPECT_EQ(log["action"], "自动备份");
    EXPECT_EQ(log["target"], files[0]);
    // The hash is computed afresh from the file and must match both the log entry and the index
    // row.
    std::string sha = api::fileSHA256(backupDir() + "/" + files[0]);
    EXPECT_NE(log["after_value"].get<std::string>().find(sha), std::string::npos) << log;
    EXPECT_EQ(text("SELECT sha256 FROM backup_index ORDER BY id DESC LIMIT 1"), sha);

    // A second start the same day finds the day's backup and makes none.
    {
        // A new object has no memory of the earlier run, so it has to find the day's backup from
        // what was stored.
        api::Backups again(server(), backupDir());
        EXPECT_FALSE(again.runAutomaticIfDue());
        EXPECT_EQ(again.automaticState().file, files[0]);
    }
    // The running program crosses midnight.
    util::setClockForTest(dayAt(1, 0) + std::chrono::seconds(3));
    // Only about 14 hours have passed since the first backup, so what counts is the calendar date,
    // not a span of 24 hours.
    EXPECT_TRUE(b.runAutomaticIfDue());
    EXPECT_EQ(backupFiles().size(), 2u);
    json state = get("/api/system/info", admin()).data()["auto_backup"];
    EXPECT_EQ(state["ok"], true);
    EXPECT_EQ(state["file"], "hearthwell-20260529-000003-auto.db");

    // Any other setting switches it off.
    db().exec("UPDATE sys_config SET value='关闭' WHERE key='auto_backup'");
    // On 30 May a backup would be due again, so the false result below comes from the setting
    // alone.
    util::setClockForTest(dayAt(2));
    EXPECT_FALSE(b.runAutomaticIfDue());
    EXPECT_EQ(backupFiles().size(), 2u);
    EXPECT_EQ(get("/api/backups", admin()).data()["auto_backup"]["enabled"], false);
}

TEST_F(BackupApi, ACorruptAutomaticCopyIsReportedAndRemoved) {
    api::Backups& b = server().backups();
    std::string token = admin();
    // The hook damages the finished copy before it is verified. Opening for both input and output
    // keeps the content, and four bytes are overwritten from offset 4106.
    b.setBeforeVerifyForTest([](const std::string& path) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096 + 10);
        f.write("\xFF\xFF\xFF\xFF", 4);
    });
    util::setClockForTest(dayAt(0));
    // True means that a run was made, not that it succeeded; the outcome is in the state and the
    // log.
    EXPECT_TRUE(b.runAutomaticIfDue());
    EXPECT_TRUE(backupFiles().empty()) << "a copy that does not read back is no backup";
    json state = get("/api/backups", token).data()["auto_backup"];
    EXPECT_EQ(state["ok"], false);
    EXPECT_EQ(state["file"], "hearthwell-20260528-100000-auto.db");
    std::string message = state["message"];
    // Either the integrity check or the hash comparison may notice the damage first, so both
    // messages are accepted.
    EXPECT_TRUE(message == "备份文件完整性检查未通过" || message == "备份文件的 SHA-256 与写入时不一致") << message;
    EXPECT_EQ(get("/api/system/info", token).data()["auto_backup"], state);
    json log = db().one("SELECT * FROM sys_log WHERE module='数据备份' ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(log["username"], "system");
    EXPECT_EQ(log["action"], "自动备份失败");
    EXPECT_EQ(log["after_value"], message);
}

TEST_F(BackupApi, RetentionKeepsTheNewestThirtyAutomaticBackupsAndEveryManualOne) {
    fs::create_directories(backupDir());
    // Single-character files are enough, so old copies need not be real databases to be counted.
    // Day 31 is no date in April, but the name still has the right form and order.
    for (int d = 1; d <= 31; ++d)
        writeFile(backupDir() + fmt::format("/hearthwell-202604{:02d}-000000-auto.db", d), "x");
    // Both of these are older than every automatic backup and must survive: the first lacks
    // "-auto", and the second does not end in .db.
    writeFile(backupDir() + "/hearthwell-20200101-000000.db", "manual");
    writeFile(backupDir() + "/hearthwell-20200102-000000-auto.db.keep", "not ours");
    util::setClockForTest(dayAt(0));
    // The new backup makes 31 + 1 = 32 automatic files. Thirty are kept, so the two oldest, of 1
    // and 2 April, are removed.
    EXPECT_TRUE(server().backups().runAutomaticIfDue());
    auto files = backupFiles();
    size_t automatic =
        std::count_if(files.begin(), files.end(), [](const std::string& n) { return n.ends_with("-auto.db"); });
    EXPECT_EQ(automatic, api::Backups::kKeepAutomatic);
    for (const char* gone : {"hearthwell-20260401-000000-auto.db", "hearthwell-20260402-000000-auto.db"})
        EXPECT_FALSE(std::count(files.begin(), files.end(), gone)) << gone;
    for (const char* kept : {"hearthwell-20260403-000000-auto.db", "hearthwell-20260528-100000-auto.db",
                             "hearthwell-20200101-000000.db", "hearthwell-20200102-000000-auto.db.keep"})
        EXPECT_TRUE(std::count(files.begin(), files.end(), kept)) << kept;
}

}  // namespace
}  // namespace hw::test
