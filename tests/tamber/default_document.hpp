#pragma once

#include <string>

namespace qel::testing {

// A settings file that holds only a default record, byte for byte.
inline const std::string default_document =
    "{\n"
    "  \"sync\": {\n"
    "    \"state\": \"unset\",\n"
    "    \"remote_url\": null,\n"
    "    \"last_prompted_ts\": null,\n"
    "    \"remind_after_ts\": null,\n"
    "    \"acked_ts\": null,\n"
    "    \"consecutive_failures\": 0,\n"
    "    \"recovered_aborts\": 0,\n"
    "    \"last_failure_ts\": null,\n"
    "    \"last_failure_reason\": null,\n"
    "    \"next_retry_after_ts\": null\n"
    "  }\n"
    "}";

}  // namespace qel::testing
