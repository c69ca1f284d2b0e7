/*
 * Starts the session's event stream once: the streamer is moved out of the session, so a second
 * call finds it empty and reports an error on io.err instead of starting again.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands.hpp"

namespace corvax::cli {

std::optional<EventStream> start_stream(BrokerSession& session, Io io) {
    auto streamer = std::move(session.streamer);
    auto stream = streamer ? streamer->start()
                           : Result<EventStream>(fail(Error::websocket("the stream was already started")));
    if (!stream) {
        io.err << fmt::format("Failed to start WS stream: {}\n", stream.error().display());
        return std::nullopt;
    }
    return std::move(*stream);
}

}  // namespace corvax::cli
