// The floor of a report: the same rows read from the same archive database with nothing around
// them. One query is prepared and stepped to its end; every column of every row is read by its type
// (text and blob with their bytes), and nothing is written. What a report costs beyond this is
// ours.
//
//   build/bench/bare_archive_read DATABASE SQL
//
// Prints the number of rows and a sum over the values, so that no read can be left out.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_archive_read DATABASE SQL\n");
        return 2;
    }
    sqlite3* db = nullptr;
    // One thread reads, as in the archive provider: no mutex around every call.
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "bare_archive_read: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return 1;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, argv[2], -1, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "bare_archive_read: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    const int columns = sqlite3_column_count(stmt);
    std::uint64_t rows = 0;
    std::uint64_t sum = 0;
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER:
                    sum += static_cast<std::uint64_t>(sqlite3_column_int64(stmt, c));
                    break;
                case SQLITE_FLOAT: {
                    const double v = sqlite3_column_double(stmt, c);
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &v, sizeof bits);
                    sum += bits;
                    break;
                }
                case SQLITE_NULL:
                    break;
                default: {
                    const unsigned char* text = sqlite3_column_text(stmt, c);
                    const int bytes = sqlite3_column_bytes(stmt, c);
                    sum += static_cast<std::uint64_t>(bytes) + (bytes > 0 ? text[0] : 0U);
                    break;
                }
            }
        }
    }
    const bool done = rc == SQLITE_DONE;
    if (!done)
        std::fprintf(stderr, "bare_archive_read: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    std::printf("%llu rows, sum %llu\n", static_cast<unsigned long long>(rows),
                static_cast<unsigned long long>(sum));
    return done ? 0 : 1;
}
