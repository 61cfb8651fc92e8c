#include "host_name.hpp"

#include <windows.h>

#include <string>

#include <qel_sync/text/utf16.hpp>

namespace qel {

std::string host_name() {
    std::wstring name(MAX_COMPUTERNAME_LENGTH + 1, L'\0');
    DWORD size = static_cast<DWORD>(name.size());
    if (GetComputerNameW(name.data(), &size) == 0 || size == 0) {
        return "unknown host";
    }
    name.resize(size);
    return utf16_to_utf8(name).value_or("unknown host");
}

}  // namespace qel
