/*
 * Runs an httplib server on a thread of its own, records incoming requests and answers them from a
 * table of routes keyed by path. A request is recorded and its route copied under one mutex; the
 * reply is then sent whole, in chunks or as a slow trickle. The same condition variable wakes
 * tests waiting for requests and trickled replies waiting out their gap. Destruction must release
 * those replies before it joins the server thread.
 */
#include "fakes/http_recorder.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace caldrow::testing {

struct Route {
    int status;
    std::string body;
    bool length;
    std::string location;
    // A trickled reply: the Content-Length it announces and the gap between later bytes.
    std::size_t announced = 0;
    // Having a value is what selects the trickled reply in handle(). Zero therefore differs from
    // unset: it stalls after the first bytes.
    std::optional<std::chrono::milliseconds> gap;
};

struct HttpRecorder::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::map<std::string, Route> routes;
    int fallback = 200;
    std::vector<RecordedRequest> requests;
    bool stopping = false;  // under `mutex`; wakes trickled replies

    // Waits `gap` (for ever when zero) unless the server stops first; answers whether it stops.
    bool wait_gap(std::chrono::milliseconds gap) {
        std::unique_lock lock(mutex);
        auto stopped = [&] { return stopping; };
        // A zero gap has no timeout, so only the destructor's stopping flag ends this wait. New
        // requests also notify this variable, and the predicate sends the waiter back to sleep.
        if (gap.count() == 0) arrived.wait(lock, stopped);
        else arrived.wait_for(lock, gap, stopped);
        return stopping;
    }

    void trickle(const Route& route, httplib::Response& response) {
        // The provider runs after handle() has returned, so it captures its own copy of the route.
        response.set_content_provider(route.announced, "application/octet-stream",
                                      [this, route](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          // The offset counts body bytes already sent. With 10
                                          // bytes announced and "abc" as the body, the call at
                                          // offset 0 sends three bytes, and the calls at offsets 3
                                          // to 9 each wait one gap and send one byte. An empty
                                          // body waits before its first byte too.
                                          if (offset == 0 && !route.body.empty()) {
                                              return sink.write(route.body.data(), route.body.size());
                                          }
                                          // Returning false abandons the reply short of its
                                          // announced length, which frees the server's worker to
                                          // finish.
                                          if (wait_gap(*route.gap)) return false;
                                          return sink.write("x", 1);
                                      });
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        Route route{0, "", true};
        {
            // The lock covers the record and the route lookup, so a test that has seen the request
            // can change the route without affecting this reply.
            std::lock_guard lock(mutex);
            RecordedRequest recorded{request.method, request.path, {}, request.body};
            for (const auto& [name, value] : request.headers) {
                std::string lower = name;
                // The cast matters because tolower is undefined for negative char values.
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                recorded.headers[lower] = value;
            }
            requests.push_back(std::move(recorded));
            auto it = routes.find(request.path);
            route = it != routes.end() ? it->second : Route{fallback, "", true};
        }
        arrived.notify_all();
        response.status = route.status;
        if (!route.location.empty()) response.set_header("Location", route.location);
        if (route.gap) {
            trickle(route, response);
            return;
        }
        if (route.length) {
            response.set_content(route.body, "application/octet-stream");
            return;
        }
        // The provider outlives this call and must be copyable, so the body is held by a shared
        // pointer.
        auto body = std::make_shared<std::string>(route.body);
        response.set_chunked_content_provider("application/octet-stream",
                                              [body](std::size_t offset, httplib::DataSink& sink) {
                                                  // Small pieces, so the client sees several chunks.
                                                  const std::size_t n = std::min<std::size_t>(4096, body->size() - offset);
                                                  // A body of 10000 bytes goes out as 4096, 4096 and
                                                  // 1808, and the last piece also ends the stream. An
                                                  // empty body writes nothing and ends at once.
                                                  if (n) sink.write(body->data() + offset, n);
                                                  if (offset + n >= body->size()) sink.done();
                                                  return true;
                                              });
    }
};

HttpRecorder::HttpRecorder() : impl_(std::make_unique<Impl>()) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        impl_->handle(request, response);
    };
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    impl_->server.Put(".*", handler);
    // Binding comes before the thread starts, so base() has the real port as soon as the
    // constructor returns. The loop below then waits until the server is running, so that an early
    // destructor has a running server to stop.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpRecorder::~HttpRecorder() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the mutex so that a reply between checking the flag and going to sleep can't
        // miss the wake-up. This comes before stop() and join(), as a stalled reply would
        // otherwise keep the server thread from ending.
        impl_->stopping = true;
    }
    impl_->arrived.notify_all();
    impl_->server.stop();
    impl_->thread.join();
}

std::string HttpRecorder::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void HttpRecorder::route(const std::string& path, int status, std::string body, bool length) {
    std::lock_guard lock(impl_->mutex);
    // Replaces the whole earlier entry, so a path that trickled or redirected before goes back to
    // a plain reply.
    impl_->routes[path] = Route{status, std::move(body), length};
}

void HttpRecorder::trickle(const std::string& path, std::size_t length, std::string first,
                           std::chrono::milliseconds gap) {
    std::lock_guard lock(impl_->mutex);
    // The length goes into the announced size, not the flag of that name, which handle() doesn't
    // reach once a gap is set.
    impl_->routes[path] = Route{200, std::move(first), true, "", length, gap};
}

void HttpRecorder::redirect(const std::string& path, const std::string& location) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[path] = Route{302, "", true, location};
}

void HttpRecorder::set_fallback_status(int status) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = status;
}

std::vector<RecordedRequest> HttpRecorder::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

bool HttpRecorder::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // The count runs from construction, not from this call: if one request has already arrived,
    // waiting for 2 needs one more.
    return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

}  // namespace caldrow::testing
