// tests/ui/support/little_memory.hpp: work done in a child process that is short of memory, so
// that a large allocation fails there as it would on a full machine.
#pragma once

#include "ui/support/child_process.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace zavu::ui::testing {

// Whether the address space can be limited here: the address sanitizer reserves far more than
// any useful limit.
inline bool can_limit_memory() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

// Runs `work` in a child whose address space may grow by only `margin` bytes beyond what it
// has; what `work` returned, or a text naming how the child ended.
inline std::string with_little_memory(std::size_t margin, const std::function<std::string()>& work) {
    auto outcome = in_forked_child([&] {
        std::size_t size_kib = 0;
        {
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("VmSize:")) size_kib = std::stoul(line.substr(7));
        }
        const rlimit limit{size_kib * 1024 + margin, size_kib * 1024 + margin};
        if (size_kib == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        return work();
    });
    return outcome ? *outcome : "the child " + outcome.error();
}

}  // namespace zavu::ui::testing
