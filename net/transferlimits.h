#pragma once

#include <chrono>
#include <cstdint>

// Bounds of every transfer the programs make, the client's download and the tool's upload
// alike. The defaults are the programs'; tests shorten them.
struct TransferLimits {
    // No connection (with its TLS or SSH handshake) made within this time fails the transfer.
    std::chrono::milliseconds connectTimeout{15'000};
    // Less than one byte a second for this long fails it, and so does a server that takes this
    // long to answer a command: a dead connection ends before the average below would end it.
    // curl averages the speed over the last few seconds, so after a trickle of bytes the end can
    // come up to about 5 s later.
    std::chrono::seconds stallTime{30};
    // Fewer than minAverageSpeed bytes a second on average over any span of speedWindow fails
    // it: a server dripping a few bytes a second would otherwise keep the program busy for days.
    std::int64_t minAverageSpeed = 1024;
    std::chrono::milliseconds speedWindow{60'000};
    // A transfer still running after this long fails, however fast it goes: the user waits in
    // front of a window that takes no input, or a keeper in front of a terminal.
    std::chrono::milliseconds maxDuration{10 * 60'000};
    // A longer body received, counted after decoding, fails it, whether or not the server
    // announced its length: what is stored must stay small enough for the catalogue to be read.
    // The store reads files below 3 GiB and the programs hold a small multiple of the file in
    // memory, so 1 GiB (some 8 million items) is what a member's machine can still open; a body
    // beyond it is a server's mistake or a decompression bomb filling the disk.
    std::int64_t maxBodyBytes = std::int64_t{1} << 30;
};
