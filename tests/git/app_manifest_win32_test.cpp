// Every Windows executable of the project embeds the application manifest:
// long-path awareness and the Windows versions it supports. Wine reads the
// manifest but lifts no path limit by it, so these cases check the
// embedded text, not its effect.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "fake_git/fake_git_fixture.hpp"

#ifndef QEL_WIN32_PROBE
#error "QEL_WIN32_PROBE must name the built probe program"
#endif

namespace qel {
namespace {

// The application manifest (resource 1 of type RT_MANIFEST) of `module`.
std::string manifest_of(HMODULE module) {
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (resource == nullptr) {
        return {};
    }
    const HGLOBAL loaded = LoadResource(module, resource);
    const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
    if (bytes == nullptr) {
        return {};
    }
    return std::string(static_cast<const char*>(bytes), SizeofResource(module, resource));
}

std::string manifest_of(const std::filesystem::path& program) {
    const HMODULE module = LoadLibraryExW(
        program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        ADD_FAILURE() << "cannot load " << program.string() << ": " << GetLastError();
        return {};
    }
    std::string manifest = manifest_of(module);
    FreeLibrary(module);
    return manifest;
}

void expect_application_manifest(const std::string& manifest) {
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                            "WindowsSettings\">true</longPathAware>"),
              std::string::npos)
        << manifest;
    // Windows 10 and 11; without it, version queries report Windows 8.
    EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos)
        << manifest;
}

TEST(AppManifestWin32, TestExecutableCarriesIt) {
    expect_application_manifest(manifest_of(GetModuleHandleW(nullptr)));
}

TEST(AppManifestWin32, HelperProgramsCarryIt) {
    for (const std::filesystem::path& program :
         {testing::fake_git_program(), std::filesystem::path(QEL_WIN32_PROBE)}) {
        SCOPED_TRACE(program.string());
        expect_application_manifest(manifest_of(program));
    }
}

}  // namespace
}  // namespace qel
