/* The floor of `sysvars set`: a program that opens the hive as the tool does and writes
   one value of the default profile in one transaction synced in full. Usage:
   floor_set HIVE NAME VALUE */
#include <sqlite3.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL) != SQLITE_OK)
    return 3;
  int status = 1;
  sqlite3_stmt* upsert = NULL;
  if (sqlite3_exec(db, "PRAGMA synchronous=FULL", NULL, NULL, NULL) == SQLITE_OK &&
      sqlite3_prepare_v2(db,
                         "INSERT INTO reg_values(path_fold, name_fold, name, type, data)"
                         " VALUES(?1, ?2, ?2, 4, ?3) ON CONFLICT(path_fold, name_fold)"
                         " DO UPDATE SET type=excluded.type, data=excluded.data",
                         -1, &upsert, NULL) == SQLITE_OK) {
    const int value = atoi(argv[3]);
    sqlite3_bind_text(upsert, 1, "SOFTWARE\\ORKA\\PROFILES\\DEFAULT\\CONFIG", -1, SQLITE_STATIC);
    sqlite3_bind_text(upsert, 2, argv[2], -1, SQLITE_STATIC);
    sqlite3_bind_blob(upsert, 3, &value, sizeof value, SQLITE_TRANSIENT);
    if (sqlite3_step(upsert) == SQLITE_DONE) status = 0;
  }
  sqlite3_finalize(upsert);
  sqlite3_close(db);
  return status;
}
