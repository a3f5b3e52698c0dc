/* The floor of `sysvars get`: a program that opens the hive as the tool does and reads
   one value of the default profile. Usage: floor_get HIVE NAME */
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL) != SQLITE_OK)
    return 3;
  sqlite3_stmt* select = NULL;
  int status = 1;
  if (sqlite3_prepare_v2(db,
                         "SELECT type, data FROM reg_values WHERE path_fold=?1 AND name_fold=?2",
                         -1, &select, NULL) == SQLITE_OK) {
    sqlite3_bind_text(select, 1, "SOFTWARE\\ORKA\\PROFILES\\DEFAULT\\CONFIG", -1, SQLITE_STATIC);
    sqlite3_bind_text(select, 2, argv[2], -1, SQLITE_STATIC);
    if (sqlite3_step(select) == SQLITE_ROW) {
      const void* data = sqlite3_column_blob(select, 1);
      int value = 0;
      if (data && sqlite3_column_bytes(select, 1) == (int)sizeof value)
        memcpy(&value, data, sizeof value);
      printf("%d\n", value);
      status = 0;
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return status;
}
