#include "file_security_win32.hpp"

#include <aclapi.h>

#include <qel_sync/platform/long_path_win32.hpp>
#include <qel_sync/platform/unique_handle_win32.hpp>

namespace qel::tamber {

// The model's list itself is copied, not its owner: a new file belongs to
// whoever creates it, and naming another owner would need a privilege.
// Inherited entries come from the same directory either way.
CopiedSecurity::CopiedSecurity(const std::filesystem::path& model) {
    InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;

    const UniqueHandle file(CreateFileW(win32_file_path(model).c_str(), READ_CONTROL,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (file &&
        GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &model_descriptor_) == ERROR_SUCCESS &&
        GetSecurityDescriptorControl(model_descriptor_, &control, &revision) &&
        SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl, FALSE)) {
        if ((control & SE_DACL_PROTECTED) != 0) {
            SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        }
        return;
    }
    make_private();
}

CopiedSecurity::~CopiedSecurity() {
    if (model_descriptor_ != nullptr) {
        LocalFree(model_descriptor_);
    }
}

// One entry for this user; should even the user be unknown, an empty list,
// which lets no one open the file but its creator's handle.
void CopiedSecurity::make_private() {
    HANDLE token = nullptr;
    PSID user = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        const UniqueHandle owned(token);
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        if (size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size)) {
            user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        }
    }
    DWORD acl_size = sizeof(ACL);
    if (user != nullptr) {
        acl_size += sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
    }
    private_acl_.assign(acl_size, std::byte{0});
    auto* acl = reinterpret_cast<PACL>(private_acl_.data());
    InitializeAcl(acl, acl_size, ACL_REVISION);
    if (user != nullptr) {
        AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user);
    }
    SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
    SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

}  // namespace qel::tamber
