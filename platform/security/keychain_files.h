#pragma once

// The keychain's file layer for SQLite: the process's default one, noting for each thread the
// system's error of the first file call that failed. SQLite keeps that error for few calls of its
// own (after a failed write sqlite3_system_errno() gives 0, and a journal's record goes with the
// journal), so the keychain asks here why the disk refused it. For the keychain's own sources only.
namespace platform::keychain_detail {

// The layer's name, for sqlite3_open_v2; made on first use.
const char* notingFileLayer();

// Forgets what was noted on this thread; each operation starts with it.
void forgetSystemError();

// The errno of the first file call on this thread that failed as the system's refusal (an I/O
// error, a full disk, a file that could not be opened) since the last forgetSystemError(); 0 for
// none.
int firstSystemError();

}  // namespace platform::keychain_detail
