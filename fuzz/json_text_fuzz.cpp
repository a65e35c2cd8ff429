// Fuzzes the JSON text reader and writers. Beyond not crashing, it checks what must hold for
// every input: skipping accepts whatever reading accepts, written text reads back as the
// same document, a deeper budget changes only budget faults, and a stream reads like memory.
#include "common/check.hpp"
#include "common/json/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace tavix::json;

std::string outcome(const std::expected<Json, Error>& doc) {
    return doc ? to_compact(*doc) : "error: " + doc.error().to_string();
}

std::string read_from_stream(std::string_view text) {
    int fd = ::memfd_create("json-text-fuzz", MFD_CLOEXEC);
    TAVIX_CHECK(fd >= 0);
    TAVIX_CHECK(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    TAVIX_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    auto reader = TextReader::from_fd(fd);
    auto doc = parse_value(reader);
    std::string got = outcome(doc);
    if (doc) {
        auto end = reader.end();
        if (!end) got = "error: " + end.error().to_string();
    }
    ::close(fd);
    return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = parse(text);

    TextReader skipper(text);
    bool skipped = skipper.ignore_value() && skipper.end();

    if (doc) {
        TAVIX_CHECK(skipped);
        std::string compact = to_compact(*doc);
        auto again = parse(compact);
        TAVIX_CHECK(again && to_compact(*again) == compact);
        auto pretty = parse(to_pretty(*doc));
        TAVIX_CHECK(pretty && to_compact(*pretty) == compact);
    } else {
        TAVIX_CHECK(doc.error().has_position());
    }
    if (doc || doc.error().message != "recursion limit exceeded") {
        TAVIX_CHECK(outcome(parse(text, kDeepNestingLimit)) == outcome(doc));
    }
    TAVIX_CHECK(read_from_stream(text) == outcome(doc));
    return 0;
}
