/*
 * Tests the single-instance channel: a CShellChannel listens at the per-user socket path, and a
 * later start hands it a command through ForwardToRunningShell. Each test gets a fresh runtime
 * folder from the fixture. Senders run on their own thread while the test thread pumps the Qt
 * event loop with PumpUntil, because the listener only accepts and reads while that loop runs. The
 * cases cover cutting long commands, clients that leave without a terminator, commands dropped
 * during a modal dialog, stale and live sockets, folders and sockets that are not the user's own,
 * foreign peers, idle clients, and listening again after the server fails.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QLocalSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ModalDriver.h"
#include "PumpUntil.h"
#include "ScopedEnvFolder.h"
#include "ShellApp.h"
#include "ShellChannel.h"

using namespace std::chrono_literals;
using testsupport::PumpUntil;

namespace {

class ShellChannelTest : public ::testing::Test {
protected:
    ScopedEnvFolder m_runtime{"XDG_RUNTIME_DIR"};
    // Members initialise in declaration order, so this runs after m_runtime has set
    // XDG_RUNTIME_DIR; swapping the two members would compute the path from the previous runtime
    // folder.
    std::string m_path = ShellChannelPath();
};

// Sends from another thread, as another process would, while this thread runs the loop.
struct Sender {
    // Both fields are atomic because the sender thread writes them while the pumping thread reads
    // them. The result starts as Failed, so a send that never finished never reads as Sent.
    std::atomic<bool> finished = false;
    std::atomic<ForwardResult> result = ForwardResult::Failed;
    std::thread thread;

    // Call Start at most once per Sender: assigning over a still-joinable std::thread terminates
    // the program. path and text are captured by copy, so the thread does not depend on the
    // caller's strings staying alive.
    void Start(const std::string& path, const std::string& text)
    {
        thread = std::thread([this, path, text] {
            result = ForwardToRunningShell(path, text);
            finished = true;
        });
    }
    // Joining here means the thread never outlives the fields it writes, even when an ASSERT
    // returns from the test early.
    ~Sender()
    {
        if (thread.joinable())
            thread.join();
    }
};

}  // namespace

TEST_F(ShellChannelTest, ThePathLiesInTheRuntimeFolder)
{
    EXPECT_EQ(m_path, m_runtime.Path() + "/Quorvex.socket");
}

TEST_F(ShellChannelTest, ALongCommandIsAcknowledgedAndCutTo519Characters)
{
    std::vector<std::string> received;
    CShellChannel channel;
    ASSERT_TRUE(channel.Listen(m_path, [&](const std::string& text) { received.push_back(text); }));

    // The text starts with the 7 characters of [Open(" and is padded with letters until it is 600
    // long. The first letter is added at size 7, so it is 'a' + 7 = 'h'. That is longer than 519,
    // so only the first 519 characters may arrive.
    std::string text = "[Open(\"";
    while (text.size() < 600)
        text += char('a' + text.size() % 26);
    Sender sender;
    sender.Start(m_path, text);
    // The test waits for both conditions, because the sender can finish before the callback runs,
    // and the reverse can also happen.
    ASSERT_TRUE(PumpUntil([&] { return sender.finished.load() && !received.empty(); }, 10s));
    EXPECT_EQ(sender.result.load(), ForwardResult::Sent);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], text.substr(0, 519));
}

TEST_F(ShellChannelTest, AClientThatJustWritesAndLeavesIsHeard)
{
    std::vector<std::string> received;
    CShellChannel channel;
    ASSERT_TRUE(channel.Listen(m_path, [&](const std::string& text) { received.push_back(text); }));
    std::atomic<bool> sent = false;
    std::thread client([&] {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(m_path));
        if (socket.waitForConnected(5000)) {
            // Without a terminator, the listener can only end this command when the peer
            // disconnects.
            socket.write("[Open(\"x.rdp\")]");  // no terminating zero
            socket.waitForBytesWritten(5000);
            socket.disconnectFromServer();
        }
        sent = true;
    });
    // The test pumps before joining the client: joining first would block the loop that the server
    // needs to accept this connection.
    const bool heard = PumpUntil([&] { return sent.load() && !received.empty(); }, 10s);
    client.join();
    ASSERT_TRUE(heard);
    EXPECT_EQ(received, std::vector<std::string>{"[Open(\"x.rdp\")]"});
}

TEST_F(ShellChannelTest, ACommandDuringAModalDialogIsAcknowledgedAndDropped)
{
    std::vector<std::string> opened;
    CShellChannel channel;
    ASSERT_TRUE(channel.Listen(m_path, [&](const std::string& text) {
        // Commands go through DeliverShellCommand, so opened records what a delivered command
        // actually opens.
        DeliverShellCommand(text, [&](const std::string& path) { opened.push_back(path); });
    }));

    Sender during;
    QDialog modal;
    // The steps start the sender once, then close the dialog with done(0) only after that sender
    // has finished, so the command arrives while exec() is running.
    testsupport::RunModal([&] { return testsupport::IsActiveModal(&modal); },
                          {testsupport::Once([&] { during.Start(m_path, "[Open(\"during.rdp\")]"); }),
                           [&] {
                               if (!during.finished)
                                   return false;
                               modal.done(0);
                               return true;
                           }},
                          [&] { return modal.exec(); });
    // The sender was acknowledged, and pending events are flushed, yet nothing was opened: the
    // command was dropped rather than queued for later.
    EXPECT_EQ(during.result.load(), ForwardResult::Sent);
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.empty());

    Sender after;
    after.Start(m_path, "[Open(\"after.rdp\")]");
    ASSERT_TRUE(PumpUntil([&] { return after.finished.load() && !opened.empty(); }, 10s));
    // Only after.rdp appears, so the command sent during the dialog was not replayed once the
    // dialog closed.
    EXPECT_EQ(opened, std::vector<std::string>{"after.rdp"});
}

TEST_F(ShellChannelTest, AStaleSocketIsReplacedALiveOneIsNot)
{
    // A socket file nobody listens at, as a shell that died leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero that the zero-initialised addr supplies, so the
    // check is strictly less than.
    ASSERT_LT(m_path.size(), sizeof addr.sun_path);
    std::copy(m_path.begin(), m_path.end(), addr.sun_path);
    // bind creates the socket file; closing it without listen() leaves the file with no listener
    // behind it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    EXPECT_EQ(ForwardToRunningShell(m_path, "x"), ForwardResult::NoShell);

    CShellChannel first;
    // Listen succeeds over the stale file. The second Listen is refused as Taken because a live
    // listener now answers.
    ASSERT_TRUE(first.Listen(m_path, {}));
    CShellChannel second;
    EXPECT_FALSE(second.Listen(m_path, {}));
    EXPECT_EQ(second.Why(), CShellChannel::Refusal::Taken);
    // The refused one left the live socket alone.
    EXPECT_TRUE(first.IsListening());
    Sender sender;
    // This send reaches the first channel, which shows the refused Listen did not unlink or rebind
    // the path.
    sender.Start(m_path, "[DisableView]");
    ASSERT_TRUE(PumpUntil([&] { return sender.finished.load(); }, 10s));
    EXPECT_EQ(sender.result.load(), ForwardResult::Sent);
}

namespace {

// A listener planted at path as another program would: it counts who connects.
struct PlantedListener {
    int fd = -1;
    explicit PlantedListener(const std::string& path)
    {
        // The socket is non-blocking, so accept in Reached returns at once when nobody connected
        // instead of stalling the test.
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::copy(path.begin(), path.end(), addr.sun_path);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~PlantedListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Whether anybody connected.
    bool Reached() const
    {
        // On this non-blocking socket, accept fails when the queue is empty. A queued connection
        // counts as reached even if its client has already gone.
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0)
            return false;
        ::close(client);
        return true;
    }
};

// mkdir's mode is masked by the umask and chmod's is not, so chmod sets the exact mode. Both
// results are ignored.
std::string MakeFolder(const std::string& path, mode_t mode)
{
    ::mkdir(path.c_str(), 0700);
    ::chmod(path.c_str(), mode);
    return path;
}

}  // namespace

TEST_F(ShellChannelTest, ASocketOrFolderNotTheUsersOwnIsNeverConnectedTo)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        mode_t folderMode;
        bool chownFolder;  // to another user (needs root)
        bool chownSocket;
    };
    // The first two cases are owned by the user but open to others: 0755 lets others enter, and
    // 0733 lets others write and enter.
    const Case cases[] = {
        {"a folder others may enter", 0755, false, false},
        {"a folder others may write", 0733, false, false},
        {"a folder of another user", 0700, true, false},
        {"a socket of another user", 0700, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Changing an owner needs root, so those cases are skipped otherwise.
        if ((c.chownFolder || c.chownSocket) && !root)
            continue;
        const std::string folder = MakeFolder(m_runtime.Path() + "/planted", c.folderMode);
        const std::string path = folder + "/Quorvex.socket";
        {
            PlantedListener planted(path);
            ASSERT_GE(planted.fd, 0);
            if (c.chownSocket) {
                // lchown changes the socket file itself rather than anything it might link to.
                ASSERT_EQ(::lchown(path.c_str(), 4242, 4242), 0);
            }
            if (c.chownFolder) {
                ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
            }
            // Forwarding must report Unsafe before connecting: the planted listener's queue stays
            // empty.
            EXPECT_EQ(ForwardToRunningShell(path, "[Open(\"/home/secret.rdp\")]"), ForwardResult::Unsafe);
            EXPECT_FALSE(planted.Reached());

            CShellChannel channel;
            EXPECT_FALSE(channel.Listen(path, {}));
            EXPECT_EQ(channel.Why(), CShellChannel::Refusal::Failed);
            // The error must name the offending object: the socket path when the socket is
            // foreign, otherwise the folder.
            EXPECT_NE(channel.Error().find(c.chownSocket ? path : folder), std::string::npos) << channel.Error();
            // Nothing of the other's was removed or taken over.
            struct stat st {};
            // lstat still succeeding shows the planted socket file was neither removed nor
            // replaced.
            EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        }
        // The folder is removed only after the inner scope has closed the planted listener.
        std::filesystem::remove_all(folder);
    }
}

TEST_F(ShellChannelTest, TheSocketsFolderIsTheUsersOwnOrNone)
{
    // A runtime folder others may enter is not used: the private temporary one is.
    ::chmod(m_runtime.Path().c_str(), 0755);
    ScopedEnvFolder tmp{"TMPDIR"};
    // The fallback is a folder in TMPDIR named with the effective uid. The test expects it to be
    // created with exactly 0700.
    const std::string own = tmp.Path() + "/Quorvex-" + std::to_string(::geteuid());
    std::string error;
    EXPECT_EQ(ShellChannelPath(&error), own + "/Quorvex.socket");
    EXPECT_EQ(error, "");
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits, dropping the file type and the special
    // bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // One that somebody opened up is refused, with the reason.
    ::chmod(own.c_str(), 0777);
    // An existing folder opened to 0777 is refused rather than repaired. The path is empty, and
    // the error names the folder and the mode in octal.
    EXPECT_EQ(ShellChannelPath(&error), "");
    EXPECT_NE(error.find(own), std::string::npos) << error;
    EXPECT_NE(error.find("0777"), std::string::npos) << error;
}

TEST_F(ShellChannelTest, APeerOfAnotherUserIsCutOffUnheard)
{
    std::vector<std::string> received;
    CShellChannel channel;
    ASSERT_TRUE(channel.Listen(m_path, [&](const std::string& text) { received.push_back(text); }));
    // Allowing only euid + 1 makes this test's own sender a peer of another user.
    channel.SetAllowedPeer(::geteuid() + 1);
    Sender sender;
    sender.Start(m_path, "[Open(\"x.rdp\")]");
    ASSERT_TRUE(PumpUntil([&] { return sender.finished.load(); }, 20s));
    // The sender sees Failed rather than Sent, and nothing is received even after pending events
    // run.
    EXPECT_EQ(sender.result.load(), ForwardResult::Failed);
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.empty());
}

namespace {

// An idle client: connected, sending nothing.
int ConnectIdle(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), addr.sun_path);
    // If socket() failed, fd is already -1 and is returned as it is.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the other end closed fd (without waiting).
bool ClosedByPeer(int fd)
{
    char byte;
    // recv returns 0 only on an orderly close. Pending data, or no data yet (-1 with
    // MSG_DONTWAIT), both count as still open.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

}  // namespace

TEST_F(ShellChannelTest, IdleClientsAreCappedAndDropped)
{
    std::vector<std::string> received;
    CShellChannel channel;
    ASSERT_TRUE(channel.Listen(m_path, [&](const std::string& text) { received.push_back(text); }));
    std::vector<int> idle;
    // The test connects three times the cap, running events after each connection so the server
    // accepts them as they arrive.
    for (int i = 0; i < 3 * CShellChannel::kMaxConnections; ++i) {
        idle.push_back(ConnectIdle(m_path));
        ASSERT_GE(idle.back(), 0);
        QCoreApplication::processEvents();
    }
    // A predicate that is never true simply runs the event loop for 200 ms.
    PumpUntil([] { return false; }, 200ms);
    EXPECT_LE(channel.OpenConnections(), CShellChannel::kMaxConnections);
    // Past the deadline every one of them has been let go.
    const bool dropped =
        PumpUntil([&] { return std::all_of(idle.begin(), idle.end(), [](int fd) { return ClosedByPeer(fd); }); },
                  std::chrono::milliseconds(CShellChannel::kIdleDeadlineMs + 5000));
    // The descriptors are closed before the EXPECT, so they are released whatever the outcome.
    for (int fd : idle)
        ::close(fd);
    EXPECT_TRUE(dropped);
    // A dropped connection is deleted later than its peer sees it close.
    EXPECT_TRUE(PumpUntil(
        [&] {
            // Posted DeferredDelete events are sent explicitly, so connections marked for deletion
            // are destroyed and stop being counted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return channel.OpenConnections() == 0;
        },
        5s));

    // A fresh send still arrives, so dropped idle clients leave no slot occupied.
    Sender sender;
    sender.Start(m_path, "[Open(\"after.rdp\")]");
    ASSERT_TRUE(PumpUntil([&] { return sender.finished.load() && !received.empty(); }, 10s));
    EXPECT_EQ(sender.result.load(), ForwardResult::Sent);
}

TEST_F(ShellChannelTest, AfterTheServerFailedItListensAgain)
{
    std::vector<std::string> received;
    CShellChannel channel;
    ASSERT_TRUE(channel.Listen(m_path, [&](const std::string& text) { received.push_back(text); }));

    // No descriptor left for the server's next accept: Qt closes the server for good.
    struct Exhaustion {
        // The destructor closes the client and the filler descriptors, and restores the limit only
        // if it was lowered, so an early ASSERT return still gives the descriptors back.
        rlimit old{};
        std::vector<int> filler;
        int client = -1;
        bool lowered = false;
        ~Exhaustion()
        {
            if (client >= 0)
                ::close(client);
            for (int fd : filler)
                ::close(fd);
            if (lowered)
                ::setrlimit(RLIMIT_NOFILE, &old);
        }
    };
    bool lost = false;
    {
        Exhaustion ex;
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ex.old), 0);
        rlimit low = ex.old;
        // The limit is capped at 2048 so that filling it stays quick; min keeps a limit that is
        // already lower.
        low.rlim_cur = std::min<rlim_t>(ex.old.rlim_cur, 2048);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        ex.lowered = true;
        // The loop opens /dev/null until open fails, using up every free descriptor.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            ex.filler.push_back(fd);
        ASSERT_FALSE(ex.filler.empty());
        ::close(ex.filler.back());  // room for the client only
        ex.filler.pop_back();
        // The client takes the one freed descriptor, leaving the server's accept none.
        ex.client = ConnectIdle(m_path);
        ASSERT_GE(ex.client, 0);
        // The scope ends after the wait, so the destructor frees the descriptors before the test
        // checks that the channel listens again.
        lost = PumpUntil([&] { return !channel.IsListening(); }, 60s);
    }
    ASSERT_TRUE(lost);

    // The channel must listen again on its own within 60 s, and a send through it must be
    // delivered.
    ASSERT_TRUE(PumpUntil([&] { return channel.IsListening(); }, 60s));
    Sender sender;
    sender.Start(m_path, "[Open(\"again.rdp\")]");
    ASSERT_TRUE(PumpUntil([&] { return sender.finished.load() && !received.empty(); }, 10s));
    EXPECT_EQ(sender.result.load(), ForwardResult::Sent);
}
