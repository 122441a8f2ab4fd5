/*
 * Tests the executable search from plain candidate lists up to a real PATH lookup.
 * executableCandidates expands a name against a path string under a Windows or POSIX rule.
 * findExecutableIn walks those candidates through an injected check and stops at the first hit.
 * findExecutable uses the process's PATH and the real filesystem.
 */
#include "core/channels/executable_search.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

TEST(ExecutableSearch, WindowsRuleTriesEachFolderWithItsSuffixesAndSkipsEmptyEntries) {
    const QString path = QStringLiteral("C:\\a;;C:\\b");
    // Under the Windows rule each folder tries .exe, then .cmd, then the bare name, and the empty
    // entry between the two semicolons is skipped.
    EXPECT_EQ(executableCandidates(QStringLiteral("mosh-client"), path, windowsSearchRule()),
              (QStringList{QStringLiteral("C:\\a\\mosh-client.exe"), QStringLiteral("C:\\a\\mosh-client.cmd"),
                           QStringLiteral("C:\\a\\mosh-client"), QStringLiteral("C:\\b\\mosh-client.exe"),
                           QStringLiteral("C:\\b\\mosh-client.cmd"), QStringLiteral("C:\\b\\mosh-client")}));

    QStringList checked;
    const auto found =
        findExecutableIn(QStringLiteral("mosh-client"), path, windowsSearchRule(), [&](const QString& c) {
            checked.append(c);
            return c == QStringLiteral("C:\\b\\mosh-client.cmd");
        });
    EXPECT_EQ(found, QStringLiteral("C:\\b\\mosh-client.cmd"));
    // The checker accepts the fifth candidate, C:\b\mosh-client.cmd, so exactly five were checked:
    // three in C:\a and two in C:\b. Nothing after the match is tried.
    EXPECT_EQ(checked.size(), 5);
    // An empty path yields no candidates, so even a checker that accepts everything finds nothing.
    EXPECT_EQ(findExecutableIn(QStringLiteral("x"), QString(), windowsSearchRule(),
                               [](const QString&) { return true; }),
              std::nullopt);
}

TEST(ExecutableSearch, PosixRuleUsesColonsAndTheBareName) {
    // The empty entry from "::" and the one after the trailing ':' are skipped, and no suffixes
    // are tried.
    EXPECT_EQ(
        executableCandidates(QStringLiteral("mosh-client"), QStringLiteral("/a::/b:"), posixSearchRule()),
        (QStringList{QStringLiteral("/a/mosh-client"), QStringLiteral("/b/mosh-client")}));
}

// The first folder holds a file named tool without execute permission and a directory named
// tooldir. Only the executable in the second folder is found, and a directory is not returned.
TEST(ExecutableSearch, FindsOnlyExecutableFilesOnThisPath) {
    QTemporaryDir first, second;
    QFile plain(first.filePath(QStringLiteral("tool")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QDir(first.path()).mkdir(QStringLiteral("tooldir"));
    QFile exe(second.filePath(QStringLiteral("tool")));
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    exe.close();

    // PATH is restored right after the two lookups, before any assertion runs.
    const QByteArray saved = qgetenv("PATH");
    qputenv("PATH", (first.path() + QStringLiteral(":") + second.path()).toLocal8Bit());
    const auto tool = findExecutable(QStringLiteral("tool"));
    const auto dir = findExecutable(QStringLiteral("tooldir"));
    qputenv("PATH", saved);
    EXPECT_EQ(tool, second.filePath(QStringLiteral("tool")));
    EXPECT_EQ(dir, std::nullopt);
}
