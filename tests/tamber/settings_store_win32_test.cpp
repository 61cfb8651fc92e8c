#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>

#include <string>
#include <vector>

#include <qel_sync/tamber/settings_store.hpp>

#include "settings_home.hpp"

namespace qel {
namespace {

using Entries = std::vector<std::string>;

class SettingsStoreWin32 : public testing::SettingsHomeTest {
  protected:
    std::vector<std::string> backups() const {
        std::vector<std::string> names;
        for (const auto& name : home_entries()) {
            if (name.starts_with("settings.json.corrupt-")) {
                names.push_back(name);
            }
        }
        return names;
    }
};

TEST_F(SettingsStoreWin32, FailedReplacementLeavesTheOldFileAndNoTemporaryFile) {
    const std::string old_content = R"({"keep": "me"})";
    write_settings(old_content);
    // Another program holds the file open without sharing deletion, so it
    // can be read but not replaced.
    HANDLE holder = CreateFileW(settings_file().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const auto status = save_sync_settings(SyncSettings{});
    CloseHandle(holder);
    EXPECT_FALSE(status);
    EXPECT_EQ(read_settings(), old_content);
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

// A read-only file is the user's way of freezing it: refused before
// anything is written or set aside, so a damaged one gains no backup
// either. Wine's MoveFileExW replaces a read-only file, which Windows
// refuses; under Wine only the look at the attribute first keeps it.
TEST_F(SettingsStoreWin32, ReadOnlyFileIsRefusedBeforeAnythingMoves) {
    for (const std::string& content :
         {std::string(R"({"theme": "dark", "sync": {"state": "declined"}})"),
          std::string("theme = dark")}) {
        write_settings(content);
        ASSERT_TRUE(SetFileAttributesW(settings_file().c_str(), FILE_ATTRIBUTE_READONLY));
        for (int save = 0; save < 3; ++save) {
            const auto status = save_sync_settings(SyncSettings{});
            ASSERT_FALSE(status) << content;
            EXPECT_EQ(status.error().value(), ERROR_ACCESS_DENIED) << content;
        }
        EXPECT_EQ(read_settings(), content);
        EXPECT_NE(GetFileAttributesW(settings_file().c_str()) & FILE_ATTRIBUTE_READONLY, 0U);
        EXPECT_EQ(home_entries(), Entries{"settings.json"}) << content;
        SetFileAttributesW(settings_file().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// This process's user, as a SID in a buffer of its own.
std::vector<BYTE> current_user_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// Gives `file` a protected list with one entry: full access for `sid`.
void make_private(const std::filesystem::path& file, std::vector<BYTE>& sid) {
    std::vector<BYTE> buffer(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid.size());
    auto* acl = reinterpret_cast<PACL>(buffer.data());
    ASSERT_TRUE(InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid.data()));
    std::wstring name = file.native();
    ASSERT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, acl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
}

struct AccessList {
    std::vector<std::vector<BYTE>> allowed;  // the SIDs of the "allowed" entries, in order
    int other_entries = 0;
};

AccessList access_list_of(const std::filesystem::path& file) {
    AccessList list;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring name = file.native();
    EXPECT_EQ(GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    if (descriptor == nullptr) {
        return list;
    }
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            continue;
        }
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            const PSID sid = &allowed->SidStart;
            const auto* bytes = static_cast<const BYTE*>(sid);
            list.allowed.emplace_back(bytes, bytes + GetLengthSid(sid));
        } else {
            ++list.other_entries;
        }
    }
    LocalFree(descriptor);
    return list;
}

// A damaged file that only its user may read keeps that list in its
// backup from the moment the backup exists (created with it, not set
// afterwards). Wine (8, on this lane) does not keep a list that is set: it
// answers with one made from the Unix mode bits (SYSTEM, the user,
// Everyone), so there the test can only skip; it runs on Windows.
TEST_F(SettingsStoreWin32, BackupHasTheAccessControlListOfTheFileItCopies) {
    write_settings(R"(remote_url = "https://user:token@example.com/r.git")");
    auto user = current_user_sid();
    make_private(settings_file(), user);
    const AccessList original = access_list_of(settings_file());
    if (original.allowed != std::vector<std::vector<BYTE>>{user}) {
        GTEST_SKIP() << "this system does not keep a file's access control list (Wine)";
    }

    ASSERT_TRUE(save_sync_settings(SyncSettings{}));
    const auto kept = backups();
    ASSERT_EQ(kept.size(), 1U);
    const AccessList backup = access_list_of(home_ / kept[0]);
    EXPECT_EQ(backup.allowed, std::vector<std::vector<BYTE>>{user});
    EXPECT_EQ(backup.other_entries, 0);
}

}  // namespace
}  // namespace qel
