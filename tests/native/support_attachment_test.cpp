// Saving support attachments into a temporary download folder, and showing
// them through stand-ins of the file manager and the desktop portal on a
// private session bus.
#include "support_attachment/support_attachment.h"

#include "call_helpers.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

using namespace qel::testing;
using qel::write_attachment_file;
namespace fs = std::filesystem;

namespace {

// Takes the length from the view, so a plain literal stops at its first NUL while a std::string is
// copied whole.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Sorted because directory order is not defined. Digits sort before letters, so "1-report.txt"
// comes before "report.txt". Hidden names are listed too, so a leftover temporary file would show
// up in the comparisons.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A download folder named by a user-dirs file in a private config home.
struct Downloads {
  // Has to stay the first member: the initialisers below use its path, and as members are
  // destroyed in reverse order it goes last.
  TempDir home;
  ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  ScopedEnv home_env{"HOME", home.path().string()};
  // Only a path; nothing here creates the folder. Tests check that it is still missing after a
  // refused save.
  fs::path dir = home.path() / "Downloads";

  Downloads() { user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"); }
  // Replaces the whole file, so a test can call it again to change or drop the entry the
  // constructor wrote.
  void user_dirs(const std::string& text) {
    fs::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "user-dirs.dirs") << text;
  }
};

}  // namespace

// The limit is 255 bytes, not characters. The rules are also narrower than those of Linux, which
// would accept a colon or a question mark in a file name.
TEST(AttachmentName, Rules) {
  const std::string e_acute = "\xC3\xA9";  // é, two bytes
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string name;
    bool ok;
  };
  // The name with a NUL is built with its length of 8; the bare literal would arrive as just "nul"
  // and test nothing. The same is done wherever these tests put a NUL in a string.
  const std::vector<Case> cases = {
      {"report.txt", true},
      {".hidden", true},
      {" leading space", true},
      {"a..b", true},
      {"Ünïcödé 日本語.txt", true},
      {repeat("a", 255), true},
      {repeat(e_acute, 127) + "a", true},  // 255 bytes, 128 characters
      {"", false},
      {".", false},
      {"..", false},
      {"trailing.", false},
      {"trailing ", false},
      {repeat("a", 256), false},
      {repeat(e_acute, 128), false},  // 128 characters but 256 bytes
      {"a/b", false},
      {"../escape", false},
      {"/etc/passwd", false},
      {"a\\b", false},
      {"C:drive", false},
      {"what?", false},
      {"<b>", false},
      {"a>b", false},
      {"say \"hi\"", false},
      {"a|b", false},
      {"*.txt", false},
      {"tab\there", false},
      {"line\nbreak", false},
      {std::string("nul\0byte", 8), false},
      {"del\x7f", false},
      {"next\xC2\x85line", false},  // U+0085
      {"c1\xC2\x9F", false},          // U+009F
      {"\xC2\xA0nbsp", true},         // U+00A0 is printable
      {"bad\xFF", false},             // not UTF-8
  };
  // The name is printed in quotes so that a leading or trailing space can be seen in a failure.
  for (const auto& c : cases) EXPECT_EQ(qel::attachment_name_ok(c.name), c.ok) << '"' << c.name << '"';
}

// The first save keeps the plain name and later ones put a number in front, starting from 1.
TEST(AttachmentFile, NumberedNamesFillTheFirstGap) {
  TempDir tmp;
  fs::path dir = tmp.path() / "dl";
  for (const char* content : {"one", "two", "three"}) {
    auto saved = write_attachment_file(dir.string(), "report.txt", bytes(content));
    EXPECT_TRUE(saved.ok()) << saved.error;
  }
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"1-report.txt", "2-report.txt", "report.txt"}));
  // Each file still holds its own text, so no later save wrote over an earlier one.
  EXPECT_EQ(read_text(dir / "report.txt"), "one");
  EXPECT_EQ(read_text(dir / "1-report.txt"), "two");
  EXPECT_EQ(read_text(dir / "2-report.txt"), "three");

  // Frees number 1 while 2 stays taken. The next save must try the numbers from the start again
  // and not go on after the highest.
  fs::remove(dir / "1-report.txt");
  auto saved = write_attachment_file(dir.string(), "report.txt", bytes("four"));
  ASSERT_TRUE(saved.ok()) << saved.error;
  // The reported path is the canonical one, with symbolic links resolved, so the expected path has
  // to be resolved as well.
  EXPECT_EQ(saved.path, fs::canonical(dir / "1-report.txt").string());
  EXPECT_EQ(read_text(dir / "1-report.txt"), "four");
  EXPECT_EQ(read_text(dir / "2-report.txt"), "three");
}

TEST(AttachmentFile, GivesUpAfter999NumberedNames) {
  TempDir tmp;
  std::ofstream(tmp.path() / "a.txt") << "0";
  // Together with the plain name this makes 1000 files, so every name the save may try is taken.
  for (int n = 1; n <= 999; ++n) std::ofstream(tmp.path() / (std::to_string(n) + "-a.txt")) << n;
  auto saved = write_attachment_file(tmp.path().string(), "a.txt", bytes("new"));
  EXPECT_EQ(saved.error, "Too many files with the same name");
  // Still 1000 entries: giving up left no extra file behind.
  EXPECT_EQ(listing(tmp.path()).size(), 1000u);
  EXPECT_EQ(read_text(tmp.path() / "999-a.txt"), "999");
}

// The name has 254 bytes and passes the name check. The second save needs "1-" in front, which
// makes 256 bytes, one more than a Linux file name may have, so the refusal comes from the file
// system.
TEST(AttachmentFile, NumberedNameTooLongIsTheSystemError) {
  TempDir tmp;
  std::string name(254, 'n');
  ASSERT_TRUE(write_attachment_file(tmp.path().string(), name, bytes("x")).ok());
  auto saved = write_attachment_file(tmp.path().string(), name, bytes("y"));
  EXPECT_EQ(saved.error, "File name too long (os error 36)");
  EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{name});
}

// Both kinds of link must make the save move on to the next number. Writing through the live one
// would change a file outside the folder.
TEST(AttachmentFile, SymbolicLinksCountAsTakenAndAreNeverFollowed) {
  TempDir tmp;
  fs::path dir = tmp.path() / "dl";
  fs::create_directories(dir);
  fs::path target = tmp.path() / "outside.txt";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir / "live.txt");
  // An ordinary create follows a dangling link and makes its target, so nowhere.txt would appear
  // outside the folder if the link were not treated as taken.
  fs::create_symlink(tmp.path() / "nowhere.txt", dir / "dangling.txt");

  for (const char* name : {"live.txt", "dangling.txt"}) {
    auto saved = write_attachment_file(dir.string(), name, bytes("new"));
    ASSERT_TRUE(saved.ok()) << saved.error;
    EXPECT_EQ(read_text(dir / (std::string("1-") + name)), "new");
  }
  EXPECT_EQ(read_text(target), "keep");
  EXPECT_FALSE(fs::exists(tmp.path() / "nowhere.txt"));
  // is_symlink looks at the link itself, which shows that it was not replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.txt"));
}

// The folder does not exist at the start, so even creating it would show up in the listing of its
// parent.
TEST(AttachmentFile, BadNamesAndOversizeDataTouchNothing) {
  TempDir tmp;
  fs::path dir = tmp.path() / "not-yet";
  const std::vector<uint8_t> small = bytes("data");
  for (const std::string& name : std::vector<std::string>{"../escape.txt", "/tmp/abs.txt", "a/../../x", "..", "x\n", std::string("a\0b", 3)}) {
    EXPECT_EQ(write_attachment_file(dir.string(), name, small).error, "Invalid attachment") << name;
  }
  EXPECT_EQ(write_attachment_file(dir.string(), "big.bin", std::vector<uint8_t>(qel::kMaxAttachmentBytes + 1)).error,
            "Invalid attachment");
  // Checked before any disk access: not even the folder was made.
  EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{});

  // The limit itself is still allowed; only one byte more is refused. This save also creates the
  // folder, and an attachment with no bytes then gives a file of size 0.
  auto saved = write_attachment_file(dir.string(), "max.bin", std::vector<uint8_t>(qel::kMaxAttachmentBytes, 7));
  ASSERT_TRUE(saved.ok()) << saved.error;
  EXPECT_EQ(fs::file_size(dir / "max.bin"), qel::kMaxAttachmentBytes);
  EXPECT_TRUE(write_attachment_file(dir.string(), "empty", {}).ok());
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

// None of the three levels exists beforehand, so the save has to create them all.
TEST(AttachmentFile, FolderIsMadeWithItsParentsButNotOverAFile) {
  TempDir tmp;
  fs::path dir = tmp.path() / "a" / "b" / "c";
  auto saved = write_attachment_file(dir.string(), "f.txt", bytes("x"));
  ASSERT_TRUE(saved.ok()) << saved.error;
  EXPECT_TRUE(fs::is_regular_file(dir / "f.txt"));

  std::ofstream(tmp.path() / "plain") << "I am a file";
  auto blocked = write_attachment_file((tmp.path() / "plain").string(), "f.txt", bytes("x"));
  // Only the form of the message is checked, not which system error a file in place of the folder
  // leads to.
  EXPECT_NE(blocked.error.find("(os error "), std::string::npos) << blocked.error;
  EXPECT_EQ(read_text(tmp.path() / "plain"), "I am a file");
}

// The save runs in a child process because giving up root with setuid cannot be undone, and the
// later tests still need the rights this process started with.
TEST(AttachmentFile, ReadOnlyFolderAnswersPermissionDenied) {
  TempDir tmp;
  fs::path dir = tmp.path() / "ro";
  fs::create_directories(dir);
  // Root may write anywhere: the save runs as an ordinary user then.
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Everyone may list and enter this folder but not write to it. The parent stays passable for
  // others, since being stopped there would give the same error 13 without testing this folder.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Carries the error text back to the parent; a string set in the child would stay in the child's
  // own memory.
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipefd[0]);
    // The group has to go first: once the user is no longer root, setgid would be refused. The
    // child leaves through _exit, so it neither runs the remaining tests nor destroys its copy of
    // TempDir, which would delete the folder under the parent.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string error = write_attachment_file(dir.string(), "f.txt", bytes("x")).error;
    ssize_t written = ::write(pipefd[1], error.data(), error.size());
    ::_exit(written == ssize_t(error.size()) ? 0 : 3);
  }
  ::close(pipefd[1]);
  std::string error;
  char buf[256];
  // Ends when the pipe reports end of file. That comes only because the parent closed its own
  // writing end above; with that still open the read would wait for ever.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) error.append(buf, size_t(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit code 2 means the child could not change user and 3 that the text was not fully sent. In
  // both cases the error compared below would say nothing about the save.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(error, "Permission denied (os error 13)");
  EXPECT_EQ(listing(dir), std::vector<std::string>{});
}

// A file size limit makes the write fail partway: 100000 bytes are to be written but only the
// first 4096 fit, so there really is a partial file to clean up.
TEST(AttachmentFile, AFailedWriteLeavesNoPartialFile) {
  TempDir tmp;
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
  // the write returns error 27 instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard one stays, so an ordinary user can raise it back
  // afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit holds for the whole process, so it and the signal handler are restored before any
  // check runs: a failed check ends up writing output too.
  auto saved = write_attachment_file(tmp.path().string(), "big.bin", std::vector<uint8_t>(100000, 1));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(saved.error, "File too large (os error 27)");
  EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{});
}

TEST(AttachmentFile, ConcurrentSavesOfOneNameNeverShareAFile) {
  TempDir tmp;
  constexpr int kSaves = 12;
  std::vector<std::future<qel::SavedAttachment>> saves;
  for (int i = 0; i < kSaves; ++i) {
    // `i` is captured by value because the loop changes it while the threads run. `tmp` may be a
    // reference: it is declared before the futures, and a future from std::async waits for its
    // thread when destroyed.
    saves.push_back(std::async(std::launch::async, [&tmp, i] {
      return write_attachment_file(tmp.path().string(), "same.txt", bytes(std::to_string(i)));
    }));
  }
  // Each save writes its own number, 0 to 11. Had two saves shared a file, one number would be
  // missing and the set would hold fewer than twelve.
  std::set<std::string> contents;
  // get() waits for its save, so the folder is listed only after all of them have finished.
  for (auto& s : saves) EXPECT_TRUE(s.get().ok());
  for (const auto& name : listing(tmp.path())) contents.insert(read_text(tmp.path() / name));
  EXPECT_EQ(contents.size(), size_t(kSaves));
}

TEST(DownloadDirectory, ReadFromTheUserDirsFile) {
  struct Case {
    const char* name;
    std::string text;  // nullopt-like: "-" for no file at all
    std::optional<std::string> expected;  // "~" stands for the home folder
  };
  // A trailing slash is dropped from the result. "$HOMEX" must not be read as $HOME with an X
  // after it. A value that is relative or lacks quotes counts as no entry, so the result is empty
  // and no folder is guessed.
  const std::vector<Case> cases = {
      {"home relative", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "~/Downloads"},
      {"absolute", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DOWNLOAD_DIR=\"/srv/dl/\"\n", "/srv/dl"},
      {"spaces and escapes", "  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"Files\\\"\"\n", "~/My \"Files\""},
      {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", "~"},
      {"later entry wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "~/b"},
      {"no download entry", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
      {"relative value", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
      {"other variable", "XDG_DOWNLOAD_DIR=\"$HOMEX/Downloads\"\n", std::nullopt},
      {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
      {"no file", "-", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh home for every case, so no case sees the file of the one before.
    Downloads d;
    // The constructor has already written a file, so the case without one has to remove it.
    if (c.text == "-") fs::remove(d.home.path() / "config" / "user-dirs.dirs");
    else d.user_dirs(c.text);
    std::optional<std::string> expected = c.expected;
    // "~/b" becomes the home path followed by "/b", and a bare "~" becomes the home path alone, as
    // nothing is left after the first character.
    if (expected && expected->starts_with("~")) expected = d.home.path().string() + expected->substr(1);
    EXPECT_EQ(qel::download_directory(), expected) << c.name;
  }

  // Without XDG_CONFIG_HOME the file is looked for in ~/.config.
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  fs::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(qel::download_directory(), (home.path() / "Fetched").string());
}

// ---- the command and the reveal --------------------------------------------------

namespace {

// One recorded D-Bus call. `uris` is filled only for ShowItems, and `file` means something only
// when has_fd is true.
struct Seen {
  std::string method;
  std::vector<std::string> uris;  // ShowItems
  struct stat file {};             // OpenDirectory: what the descriptor names
  bool has_fd = false;
};

// The file manager's or the portal's interface, answering on its own thread.
class StandIn {
 public:
  // Returns only after the bus name has been requested, so a test can make its call at once. The
  // wait is also needed because the thread's lambda refers to this constructor's arguments and to
  // `ready`, and because the destructor uses the loop_ that the thread creates.
  StandIn(const char* bus_name, const char* path, const char* xml, bool fail = false) : fail_(fail) {
    std::promise<void> ready;
    thread_ = std::thread([&] { serve(bus_name, path, xml, ready); });
    ready.get_future().wait();
  }
  // The serving thread cleans up after its loop ends and closes its connection, which gives up the
  // bus name. Joining it first keeps the mutex and the list alive for as long as the thread may
  // use them.
  ~StandIn() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  // Returns a copy made under the lock. After 10 seconds it returns whatever has arrived, so
  // callers have to check the size before using an element.
  std::vector<Seen> wait_for(size_t n) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  void serve(const char* bus_name, const char* path, const char* xml, std::promise<void>& ready) {
    // GDBus delivers calls to the context that was the thread's default when the object was
    // registered. Pushing a private one first makes handle() run on this thread, even while the
    // test thread is blocked waiting for the reply.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    // A connection of its own and not the process-wide shared one, so closing it at the end
    // releases the name without cutting off other users of the bus.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // Losing the test bus must not end the whole test process.
    g_dbus_connection_set_exit_on_close(c, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {handle, nullptr, nullptr, {}};
    // Registered before the name is requested, so whoever finds the name on the bus also finds the
    // object behind it.
    guint reg = g_dbus_connection_register_object(c, path, info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_autoptr(GVariant) r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "RequestName",
                                                        g_variant_new("(su)", bus_name, 4u), nullptr,
                                                        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // From here on the constructor may return and its locals go away, so `ready` must not be used
    // after this line.
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(c, reg);
    g_dbus_node_info_unref(info);
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // A plain C callback, so the object comes in through `data`, the `this` given at registration.
  // It records the call before replying: once the caller has its reply, wait_for already sees the
  // entry.
  static void handle(GDBusConnection*, const char*, const char*, const char*, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandIn*>(data);
    Seen seen{method, {}, {}, false};
    if (std::string(method) == "ShowItems") {
      g_autoptr(GVariant) uris = g_variant_get_child_value(parameters, 0);
      for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
        g_autoptr(GVariant) u = g_variant_get_child_value(uris, i);
        seen.uris.emplace_back(g_variant_get_string(u, nullptr));
      }
    } else {
      // An "h" argument is not a descriptor but an index into the list of descriptors sent along
      // with the message.
      gint32 handle = -1;
      g_variant_get_child(parameters, 1, "h", &handle);
      GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
      if (fds && handle >= 0) {
        // The list hands out a duplicate that belongs to the caller, so it has to be closed here.
        // fstat runs before that, since only the file's identity is kept and not the descriptor.
        int fd = g_unix_fd_list_get(fds, handle, nullptr);
        seen.has_fd = fd >= 0 && ::fstat(fd, &seen.file) == 0;
        if (fd >= 0) ::close(fd);
      }
    }
    {
      // Held only while adding the entry, so a waiting test can take the lock as soon as it is
      // woken.
      std::lock_guard lock(self->m_);
      self->seen_.push_back(std::move(seen));
    }
    self->cv_.notify_all();
    // The call was recorded all the same, so a test can see that a failing service was tried.
    if (self->fail_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "cannot show");
    } else if (std::string(method) == "ShowItems") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      // The reply has to match the output declared in kPortalXml, one object path. ShowItems
      // declares no output and so returns nothing.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1"));
    }
  }

  bool fail_;
  std::thread thread_;
  // The context and the loop are created and released by the serving thread; the destructor only
  // asks the loop to stop.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  // Filled by the serving thread and read by the test thread, so both take m_ first.
  std::vector<Seen> seen_;
};

// serve() registers only the first interface of such a text, so each text describes one. GDBus
// itself refuses a call whose arguments do not match the types given here, and handle() then never
// sees it.
const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";
const char* kPortalXml =
    "<node><interface name='org.freedesktop.portal.OpenURI'>"
    "<method name='OpenDirectory'><arg type='s' direction='in'/><arg type='h' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface></node>";

// Held by pointer because the running thread keeps the object's address, so the object must not
// move. Dropping the pointer takes the service off the bus.
std::unique_ptr<StandIn> file_manager(bool fail = false) {
  return std::make_unique<StandIn>("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManagerXml,
                                   fail);
}
std::unique_ptr<StandIn> portal() {
  return std::make_unique<StandIn>("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kPortalXml);
}

// Sends the content as an array of numbers. Keep it ASCII: where char is signed, a byte above 127
// would become negative, and the command refuses negative numbers.
nlohmann::json save_args(const std::string& name, const std::string& content) {
  return {{"name", name}, {"data", std::vector<int>(content.begin(), content.end())}};
}

}  // namespace

TEST(SaveSupportAttachmentCommand, SavesIntoDownloadsAndShowsTheFile) {
  TestBus bus;
  auto fm = file_manager();
  Downloads d;
  for (int i = 0; i < 2; ++i) {
    auto answer = run_command("save_support_attachment", save_args("notes.txt", "hello"));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << answer->payload;
    EXPECT_EQ(answer->payload, "null");
  }
  EXPECT_EQ(listing(d.dir), (std::vector<std::string>{"1-notes.txt", "notes.txt"}));
  EXPECT_EQ(read_text(d.dir / "notes.txt"), "hello");
  // Waits for both calls, as the answer to the page does not tell whether the file has been shown
  // yet.
  auto seen = fm->wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  std::set<std::string> uris;
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "ShowItems");
    ASSERT_EQ(s.uris.size(), 1u);
    uris.insert(s.uris[0]);
  }
  // Compared as sets, so the two files may be shown in either order. The second save must show the
  // numbered file it wrote and not the first one again.
  EXPECT_EQ(uris, (std::set<std::string>{"file://" + fs::canonical(d.dir / "notes.txt").string(),
                                          "file://" + fs::canonical(d.dir / "1-notes.txt").string()}));
}

TEST(SaveSupportAttachmentCommand, ErrorsReachThePage) {
  Downloads d;
  struct Case {
    nlohmann::json args;
    std::string error;  // a prefix
  };
  // Bytes may come as an array of numbers from 0 to 255 or as an object whose only key is
  // "$bytes". Refused here are 256 and -1, a bare string, base64 without its padding or with "="
  // in the middle, and an object with a second key.
  const std::vector<Case> cases = {
      {save_args("../up.txt", "x"), "Invalid attachment"},
      {save_args("", "x"), "Invalid attachment"},
      {{{"name", "a.txt"}, {"data", {1, 256}}}, "invalid args `data` for command `save_support_attachment`"},
      {{{"name", "a.txt"}, {"data", {-1}}}, "invalid args `data` for command `save_support_attachment`"},
      {{{"name", "a.txt"}, {"data", "aGk="}}, "invalid args `data` for command `save_support_attachment`"},
      {{{"name", "a.txt"}, {"data", {{"$bytes", "aGk"}}}}, "invalid args `data` for command `save_support_attachment`"},
      {{{"name", "a.txt"}, {"data", {{"$bytes", "a=Gk"}}}}, "invalid args `data` for command `save_support_attachment`"},
      {{{"name", "a.txt"}, {"data", {{"$bytes", "aGk="}, {"x", 1}}}}, "invalid args `data` for command `save_support_attachment`"},
      {{{"data", {1}}}, "invalid args `name` for command `save_support_attachment`"},
  };
  for (const auto& c : cases) {
    auto answer = run_command("save_support_attachment", c.args);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok) << c.args.dump();
    EXPECT_TRUE(answer->payload.starts_with(c.error)) << answer->payload;
  }
  // None of the refused calls got as far as creating the download folder.
  EXPECT_FALSE(fs::exists(d.dir));

  // The arguments are now good but the user-dirs file names no download folder, so the command
  // must report that and not pick a folder itself.
  d.user_dirs("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  auto answer = run_command("save_support_attachment", save_args("a.txt", "x"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->payload, "unknown path");
  EXPECT_FALSE(fs::exists(d.dir));
}

TEST(SaveSupportAttachmentCommand, TakesBytesAsBase64) {
  Downloads d;
  auto answer = run_command("save_support_attachment", {{"name", "b.bin"}, {"data", {{"$bytes", "AP8Kw6k="}}}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->payload;
  // Eight base64 characters with one "=" stand for 2 * 3 - 1 = 5 bytes. The length is given
  // because the first byte is NUL, which would otherwise end the expected string at once.
  EXPECT_EQ(read_text(d.dir / "b.bin"), std::string("\x00\xff\n\xc3\xa9", 5));
  answer = run_command("save_support_attachment", {{"name", "empty.bin"}, {"data", {{"$bytes", ""}}}});
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->payload : "no answer");
  EXPECT_EQ(fs::file_size(d.dir / "empty.bin"), 0u);
}

TEST(RevealInFileManager, FallsBackToThePortalWithTheFile) {
  TestBus bus;
  TempDir tmp;
  fs::path file = tmp.path() / "shown.txt";
  std::ofstream(file) << "x";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);

  {  // no file manager at all
    auto p = portal();
    EXPECT_EQ(qel::reveal_in_file_manager(file.string()), std::nullopt);
    auto seen = p->wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "OpenDirectory");
    ASSERT_TRUE(seen[0].has_fd);
    // An inode number is unique only within one device, so both values have to match to show that
    // the descriptor names this very file.
    EXPECT_EQ(seen[0].file.st_ino, st.st_ino);
    EXPECT_EQ(seen[0].file.st_dev, st.st_dev);
  }
  {  // a file manager that fails
    auto fm = file_manager(/*fail=*/true);
    auto p = portal();
    EXPECT_EQ(qel::reveal_in_file_manager(file.string()), std::nullopt);
    // One call each: the file manager was tried and failed, and only its error led on to the
    // portal, whose success is the final result.
    EXPECT_EQ(fm->wait_for(1).size(), 1u);
    EXPECT_EQ(p->wait_for(1).size(), 1u);
  }
  // Neither: the reason, and nothing else happens.
  auto error = qel::reveal_in_file_manager(file.string());
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
}
