#pragma once

// The security of a new file that must be readable by no one who cannot
// read another file: a backup of settings.json may hold a credential.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <vector>

namespace qel::tamber {

// Security attributes for CreateFileW that give the new file the access
// control list of `model` (protected from inheritance when the model's is),
// so that it is born with it. When the model's list cannot be read, the new
// file gets a protected list that lets only this user in.
class CopiedSecurity {
  public:
    explicit CopiedSecurity(const std::filesystem::path& model);
    CopiedSecurity(const CopiedSecurity&) = delete;
    CopiedSecurity& operator=(const CopiedSecurity&) = delete;
    ~CopiedSecurity();

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  private:
    void make_private();

    PSECURITY_DESCRIPTOR model_descriptor_ = nullptr;  // from GetSecurityInfo, LocalFree'd
    std::vector<std::byte> user_;                      // TOKEN_USER of this process
    std::vector<std::byte> private_acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace qel::tamber
