#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Everything that differs between the target (macOS) and the build machine (Linux); one source file per OS.
namespace korvo::plugin::platform {

// File-name pattern of module plug-ins: "lib*.dylib" on macOS, "lib*.so" on Linux.
const std::string& moduleFilter();

// Suffix of dynamic libraries, ".dylib" or ".so".
const std::string& libraryExtension();

// File name of the CryptoAPI provider library beside the executable: "libcapi20.dylib" or "libcapi20.so".
extern const wchar_t cryptoProLibraryName[];

// Libraries opened at run time, never linked (the CryptoAPI provider library): the system's dynamic loader.
// Opens the library with lazy binding; null when it cannot be opened, and libraryError() then says why.
void* openLibrary(const std::string& path);
// The address of the symbol in an opened library; null when the library has no such symbol.
void* librarySymbol(void* library, const std::string& name);
// The dynamic loader's pending error text, which reading clears; empty when none is pending.
std::string libraryError();
// Closes a library that openLibrary opened.
void closeLibrary(void* library);

// Starts a program found on PATH with the argument vector as given, never through a shell. Returns 0 when it
// started, else the error number; with wait it returns once the program has ended, otherwise the program is
// reaped in the background.
int runProgram(const std::vector<std::string>& arguments, bool wait);

// Hands a local file to the desktop's default application, without a shell; false when none could be started.
bool openWithDesktop(const std::string& path);

// The call behind openWithDesktop; tests install one that records paths instead of starting a program.
using DesktopOpener = std::function<bool(const std::string& path)>;
// Installs an opener (an empty one restores the desktop's) and returns the previous one.
DesktopOpener setDesktopOpener(DesktopOpener opener);

// Hints that a large buffer about to be filled should be backed by huge pages (far fewer page faults); ignored
// where the system has no such hint.
void adviseLargeBuffer(void* data, std::size_t size);

// Makes the named codec (Qt's name, such as "CP1251") Qt's codec for locale texts while file names stay UTF-8. Qt on
// macOS takes file names as UTF-8 whatever that codec is. Qt on Linux encodes file names, environment values and
// command-line arguments with it, so there it stays UTF-8: a non-ASCII install folder or HOME must still work.
void setLocaleCodec(const char* name);

// The account that owns the other end of a connected TCP socket on this machine: the owner of the socket whose local
// end is this one's remote end and whose remote end is this one's local end (Linux: the kernel's socket table; macOS:
// the sockets of the processes this account may inspect). Nullopt when no such socket is found, or when no process
// holds it any more.
std::optional<uid_t> localPeerOwner(int socket);

// The peer of a connected stream socket has closed its end or reset the connection. Looks without waiting and without
// taking any byte the peer sent before.
bool peerClosed(int socket);

// Copies up to `size` of the bytes the peer of a stream socket has sent that nobody has read yet, without taking them
// and without waiting; the number copied (0 when none wait, or on an error).
std::size_t peekPending(int socket, unsigned char* buffer, std::size_t size);

// The client on a connected stream socket has gone: it closed or reset the connection, or it said goodbye without
// closing it, as the protocol that serves it tells (process::saidGoodbye). Looks without waiting and without taking
// any byte.
bool clientGone(int socket);

// What tells a file and its last change apart: the file (device and inode), its size and the times of its last
// change of content and of status, to the nanosecond the file system keeps. A write changes the status time even when
// the writer sets the content time back, and nobody but the system can set the status time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since the epoch
    std::int64_t changed = 0;   // nanoseconds since the epoch
    bool regular = false;

    friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
        return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified &&
               a.changed == b.changed && a.regular == b.regular;
    }
    friend bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }
};

// The identity of an open file; nullopt when the system cannot tell it.
std::optional<FileIdentity> fileIdentity(int fd);
// The identity of the file a path names now, links followed; nullopt when there is none or it cannot be told.
std::optional<FileIdentity> fileIdentity(const std::string& path);
// The identity of the entry of that name in an open folder, as it is: a link is never followed (its identity says it
// is not regular); nullopt when there is none or it cannot be told.
std::optional<FileIdentity> fileIdentityAt(int folder, const std::string& name);

// How the file system holding a folder tells two names in it apart. Normalised: canonically equivalent spellings (the
// NFC and NFD forms of "Счёт") name one file. Case folded: so do spellings in another case, in any script ("Счёт",
// "СЧЁТ"). Neither: names are compared byte for byte.
struct NameRule {
    bool normalised = false;
    bool caseFolded = false;
};

// The rule of the file system that holds an open folder. macOS: names are normalised, and case folded unless the
// volume is case-sensitive (its usual volumes are not). Linux: byte for byte, unless the folder is marked
// case-insensitive (ext4's and f2fs's casefold attribute) or lies on a FAT or exFAT volume.
NameRule nameRule(int folder);

// The name's key under the rule: two names of one folder that name one file have equal keys. Byte for byte, the key is
// the name; otherwise its Unicode canonical decomposition (NFD), and under a case-folded rule that folded (full case
// folding) and decomposed again: Unicode's canonical caseless match, which may join a few names a volume keeps apart,
// never the other way. A name that is not UTF-8 is its own key.
std::string nameKey(const std::string& name, NameRule rule);

// Raises the process's soft limit of open files to the most the system lets it have, never lowering it: each document
// a signing dialog shows stays open while it is shown, and macOS gives a process 256 by default. Returns the soft
// limit the process has afterwards.
std::uint64_t raiseOpenFileLimit();

// Chooses Qt's offscreen platform when the machine has no display to show windows on (and none was chosen), so
// that a GUI application still starts headless; call it before the application object is made.
void prepareGuiPlatform();

}  // namespace korvo::plugin::platform
