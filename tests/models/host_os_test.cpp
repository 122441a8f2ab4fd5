/*
 * Table-driven checks of HostOs::parse on three kinds of input: os-release text, Windows version
 * banners and uname lines. Each row gives the id and display name it expects, with empty strings
 * meaning not recognised. The last test covers markFor's case-insensitive lookup, its generic
 * fallback, and isRecognized.
 */
#include "models/host_os.h"

#include <gtest/gtest.h>

using halvo::HostOs;

TEST(HostOs, ParsesRealOsReleaseFiles) {
    struct Row {
        const char* text;
        const char* id;
        const char* name;
    };
    // The rows show these rules. An ID_LIKE entry that is known replaces an unknown ID: Mint gives
    // ubuntu, while pop keeps its own id. Single and double quotes are stripped. An ID is
    // lowercased (Fedora gives fedora). Without PRETTY_NAME, the name is NAME plus VERSION, or
    // just NAME when VERSION is empty. A missing ID gives linux, and a missing name falls back to
    // the id. Malformed input gives empty strings. The last duplicate ID wins. For a PRETTY_NAME
    // of three quotes, one outer pair is stripped and one quote is left.
    const Row rows[] = {
        {"PRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nVERSION=\"22.04.4 LTS "
         "(Jammy "
         "Jellyfish)\"\nID=ubuntu\nID_LIKE=debian\n",
         "ubuntu", "Ubuntu 22.04.4 LTS"},
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian "
         "GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n",
         "debian", "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=\"Rocky Linux\"\nVERSION=\"9.3 (Blue Onyx)\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n"
         "PRETTY_NAME=\"Rocky Linux 9.3 (Blue Onyx)\"\n",
         "rocky", "Rocky Linux 9.3 (Blue Onyx)"},
        {"NAME=\"Linux Mint\"\nID=linuxmint\nID_LIKE=\"ubuntu debian\"\nPRETTY_NAME=\"Linux Mint 21.3\"\n",
         "ubuntu", "Linux Mint 21.3"},
        {"NAME=\"Pop!_OS\"\nID=pop\nID_LIKE=\"unknownish other\"\nPRETTY_NAME='Pop!_OS 22.04 LTS'\n", "pop",
         "Pop!_OS 22.04 LTS"},
        {"NAME=\"Alpine Linux\"\nID=alpine\nVERSION_ID=3.19.1\nPRETTY_NAME=\"Alpine Linux v3.19\"\n",
         "alpine", "Alpine Linux v3.19"},
        {"NAME=\"Arch Linux\"\nPRETTY_NAME=\"Arch Linux\"\nID=arch\nBUILD_ID=rolling\n", "arch",
         "Arch Linux"},
        {"NAME=\"openSUSE Tumbleweed\"\nID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n"
         "PRETTY_NAME=\"openSUSE Tumbleweed\"\n",
         "opensuse-tumbleweed", "openSUSE Tumbleweed"},
        {"NAME=Fedora\nVERSION=\"39 (Workstation Edition)\"\nID=Fedora\n", "fedora",
         "Fedora 39 (Workstation Edition)"},
        {"NAME=Gentoo\nVERSION=\n", "linux", "Gentoo"},
        {"ID=nixos\n", "nixos", "nixos"},
        {"=broken\nno equals here\nFOO=bar\n", "", ""},
        {"ID=debian\nID=ubuntu\nPRETTY_NAME=\"x\"\n", "ubuntu", "x"},
        {"PRETTY_NAME=\"\"\"\nID=debian\n", "debian", "\""},
    };
    for (const auto& r : rows) {
        HostOs os = HostOs::parse(r.text);
        EXPECT_EQ(os.id, r.id) << r.text;
        EXPECT_EQ(os.name, r.name) << r.text;
    }
}

TEST(HostOs, ParsesWindowsAndUnameLines) {
    struct Row {
        const char* text;
        const char* id;
        const char* name;
    };
    // A build of 22000 or more is named Windows 11, and a lower one plain Windows. 0000019045
    // compares as 19045. A build too large for a machine integer still counts as 11. An empty
    // bracket is skipped for a later one. Darwin is shown as macOS with the rest of the line after
    // it, even when that is empty. A Linux line is kept whole. FreeBSD is trimmed. SunOS and blank
    // input give nothing.
    const Row rows[] = {
        {"\r\nMicrosoft Windows [Version 10.0.22631.3296]\r\n", "windows", "Windows 11 (10.0.22631.3296)"},
        {"Microsoft Windows [Version 10.0.22000.1]", "windows", "Windows 11 (10.0.22000.1)"},
        {"Microsoft Windows [Version 10.0.19045.4170]", "windows", "Windows (10.0.19045.4170)"},
        {"Microsoft Windows [Version 6.1]", "windows", "Windows (6.1)"},
        {"Microsoft Windows [Version 10.0.0000019045]", "windows", "Windows (10.0.0000019045)"},
        {"Microsoft Windows [Version ] Microsoft Windows [Version 10.0.22621]", "windows",
         "Windows 11 (10.0.22621)"},
        {"Microsoft Windows [Version 10.0.99999999999999999999]", "windows",
         "Windows 11 (10.0.99999999999999999999)"},
        {"Darwin 23.4.0", "darwin", "macOS (Darwin 23.4.0)"},
        {"darwin", "darwin", "macOS (Darwin )"},
        {"Linux web01 6.1.0-18-amd64 #1 SMP x86_64 GNU/Linux", "linux",
         "Linux web01 6.1.0-18-amd64 #1 SMP x86_64 GNU/Linux"},
        {"  FreeBSD 14.0-RELEASE  ", "freebsd", "FreeBSD 14.0-RELEASE"},
        {"OpenBSD 7.4", "openbsd", "OpenBSD 7.4"},
        {"SunOS 5.11", "", ""},
        {"   \n\t ", "", ""},
    };
    for (const auto& r : rows) {
        HostOs os = HostOs::parse(r.text);
        EXPECT_EQ(os.id, r.id) << r.text;
        EXPECT_EQ(os.name, r.name) << r.text;
    }
}

TEST(HostOs, MarksIgnoreCaseAndLinuxIsGenericButUnrecognised) {
    EXPECT_EQ(HostOs::markFor("Ubuntu"), HostOs::markFor("ubuntu"));
    EXPECT_EQ(HostOs::markFor("ubuntu"), char32_t(0xF7DF));
    EXPECT_EQ(HostOs::markFor("ALMALINUX"), char32_t(0xF7BC));
    // An empty id gives a zero mark.
    EXPECT_FALSE(HostOs::markFor(""));
    EXPECT_EQ(HostOs::markFor("linux"), char32_t(0xF17C));
    // An id with no mark of its own gets the same mark as linux.
    EXPECT_EQ(HostOs::markFor("plan9"), char32_t(0xF17C));
    // linux has a mark but is not counted as recognised. Recognition also ignores case, as MacOS
    // shows.
    EXPECT_FALSE(HostOs::isRecognized("linux"));
    EXPECT_TRUE(HostOs::isRecognized("MacOS"));
}
