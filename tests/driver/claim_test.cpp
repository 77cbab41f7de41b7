// Claims: an interface that another process holds is refused before anything
// is sent to it; a claim ends with the link, or with the process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "claim.hpp"
#include "link_fixture.hpp"
#include "process.hpp"

namespace {

class Claims : public test::LinkTest {
protected:
    std::string claim_path() const {
        corvane::ClaimPath path;
        EXPECT_TRUE(corvane::claim_file(serial_.data(), path));
        return path;
    }

    // Whether a process other than the link's could claim the interface now.
    bool claimable() const {
        const int fd = ::open(claim_path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT;
        const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
};

TEST_F(Claims, AnInterfaceHeldByAnotherProcessIsSentNothing) {
    device_ = attach(L"LINKTEST00000001");
    test::Process holder({"flock", "--no-fork", "--exclusive", claim_path(), "sh", "-c", "echo held; exec sleep 600"});
    ASSERT_TRUE(holder.wait_for_output("held")) << holder.err();
    const sim::CallCounts before = sim::calls();
    EXPECT_EQ(OpenLink(serial_.data(), out_.data(), in_.data()), 0);
    EXPECT_EQ(GetLastOpenError(), EBUSY);
    EXPECT_EQ(sim::calls().total(), before.total());  // not even opened
    EXPECT_EQ(find_dev(serial_.data()), -1);

    // The claim dies with its process.
    kill(holder.pid(), SIGKILL);
    ASSERT_TRUE(holder.wait());
    EXPECT_EQ(OpenLink(serial_.data(), out_.data(), in_.data()), 1);
    EXPECT_EQ(GetLastOpenError(), 0);
}

TEST_F(Claims, AnOpenLinkHoldsItsClaimUntilItCloses) {
    open();
    EXPECT_FALSE(claimable());
    int32_t holder = -1;
    EXPECT_EQ(GetInterfaceClaim(serial_.data(), &holder), CORVANE_CLAIM_HELD);
    EXPECT_EQ(holder, getpid());
    ASSERT_EQ(CloseLink(serial_.data()), 1);
    EXPECT_TRUE(claimable());
    EXPECT_EQ(GetInterfaceClaim(serial_.data(), &holder), CORVANE_CLAIM_FREE);
    EXPECT_EQ(holder, 0);
}

TEST_F(Claims, AnotherProcessesClaimIsReportedWithoutBeingTaken) {
    test::Process holder({"flock", "--no-fork", "--exclusive", claim_path(), "sh", "-c", "echo held; exec sleep 600"});
    ASSERT_TRUE(holder.wait_for_output("held")) << holder.err();
    int32_t pid = 0;
    for (int look = 0; look < 3; ++look) {  // looking takes nothing: it reads the same each time
        EXPECT_EQ(GetInterfaceClaim(serial_.data(), &pid), CORVANE_CLAIM_HELD);
        EXPECT_EQ(pid, holder.pid());
    }
    EXPECT_EQ(GetInterfaceClaim(serial_.data(), nullptr), CORVANE_CLAIM_HELD);
    kill(holder.pid(), SIGKILL);
    ASSERT_TRUE(holder.wait());
    EXPECT_EQ(GetInterfaceClaim(serial_.data(), &pid), CORVANE_CLAIM_FREE);
}

// Nothing is claimed or created for an interface that is not there: not for
// an unknown serial, nor for the serial lists' terminator.
TEST_F(Claims, AnInterfaceThatCannotBeOpenedLeavesNoLockFile) {
    for (const char *serial : {"NOSUCHSERIAL0001", CORVANE_LIST_TERMINATOR}) {
        SCOPED_TRACE(serial);
        corvane::ClaimPath path;
        ASSERT_TRUE(corvane::claim_file(serial, path));
        EXPECT_EQ(OpenLink(serial, out_.data(), in_.data()), 0);
        EXPECT_EQ(GetLastOpenError(), ENODEV);
        EXPECT_NE(::access(path, F_OK), 0) << path << " was left behind";
        EXPECT_EQ(GetInterfaceClaim(serial, nullptr), CORVANE_CLAIM_FREE);
    }
    // A lock file an earlier run left for an interface that is gone goes too.
    corvane::ClaimPath stale;
    ASSERT_TRUE(corvane::claim_file("GONESERIAL000001", stale));
    ::close(::open(stale, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    EXPECT_EQ(OpenLink("GONESERIAL000001", out_.data(), in_.data()), 0);
    EXPECT_NE(::access(stale, F_OK), 0);
}

TEST_F(Claims, WithClaimsOffNobodyCanBeSaidToHoldAnInterface) {
    SetClaimDirectory(nullptr);
    int32_t holder = -1;
    EXPECT_EQ(GetInterfaceClaim(serial_.data(), &holder), CORVANE_CLAIM_UNKNOWN);
    EXPECT_EQ(holder, 0);
    SetClaimDirectory(test::claim_directory().c_str());
}

TEST_F(Claims, WithoutAUsableClaimDirectoryLinksOpenUnclaimed) {
    SetClaimDirectory("/nonexistent/corvane-claims");
    open();
    EXPECT_EQ(GetLinkState(serial_.data()), CORVANE_LINK_OPEN);
    ASSERT_EQ(CloseLink(serial_.data()), 1);
    SetClaimDirectory(nullptr);
    EXPECT_EQ(OpenLink(serial_.data(), out_.data(), in_.data()), 1);
}

TEST(ClaimFile, NamesEveryByteOfTheSerial) {
    SetClaimDirectory("/claims");
    corvane::ClaimPath path;
    ASSERT_TRUE(corvane::claim_file("Serial-01/x\xE9\0\0\0\0", path));
    EXPECT_STREQ(path, "/claims/corvane-Serial%2D01%2Fx%E9%00%00%00%00.lock");
    SetClaimDirectory(nullptr);
    EXPECT_FALSE(corvane::claim_file("Serial0000000001", path));
    SetClaimDirectory(test::claim_directory().c_str());
}

}  // namespace
