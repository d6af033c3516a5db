#pragma once
// The endpoint's routes: a path and the handler that answers it, kept apart from the HTTP
// library so that pages and JSON answers can be written and tested without it. Handlers
// run on the server's own threads: one that blocks holds up the other connections of its
// thread, so each must be bounded (a database query with its own time-out, not a wait).

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace http {

struct Request {
    std::string method;  // GET or HEAD: the endpoint changes nothing
    std::string path;    // without the query
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    // The first value of the query key, or fallback.
    std::string arg(const std::string& key, const std::string& fallback = {}) const;
};

struct Response {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Type
};

using Handler = std::function<Response(const Request&)>;

class Routes {
  public:
    // A later handler for the same path replaces the earlier.
    void add(const std::string& path, Handler handler);
    const Handler* find(const std::string& path) const;
    bool empty() const { return byPath_.empty(); }

    // What the server answers for a request: 404 for an unknown path, 405 for a method
    // other than GET and HEAD, 500 when the handler throws.
    Response answer(const Request& request) const;

  private:
    std::map<std::string, Handler> byPath_;
};

}  // namespace http
