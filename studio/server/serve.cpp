/*
 * Runs served mode from the command line to the final wait: options, the trust question, the
 * access token, the listening port, then the context, its services and the routes. The port is
 * bound early, and what depends on it or on the context is filled in afterwards through atomic
 * pointers that the server's threads read. Until a pointer is set, requests get the 503 "starting"
 * answer. The App goes into its slot before the address is printed, so whoever opens the printed
 * address finds working routes. Startup failures are written to stderr, and standard output is
 * left for the address.
 */
#include "studio/server/serve.hpp"

#include "common/log.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/boot/boot.hpp"
#include "studio/core/boot/work_objects.hpp"
#include "studio/core/cli/launch.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/proc/open_files.hpp"
#include "studio/core/proc/serving.hpp"
#include "studio/core/proc/termination_signal.hpp"
#include "studio/core/workspaces/open/open.hpp"
#include "studio/core/workspaces/trust.hpp"
#include "studio/server/auth.hpp"
#include "studio/server/dispatch.hpp"
#include "studio/server/host/host.hpp"
#include "studio/server/router.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <fmt/format.h>

namespace tavix::studio::server {
namespace fs = std::filesystem;
namespace {

// The usage text and the "every port from 7000 up" message spell this number out, so they have to
// change with it.
constexpr std::uint16_t kFirstPort = 7000;
// Command arguments and page files are small; a larger body is refused before it is read.
constexpr std::size_t kMaxBodyBytes = std::size_t{4} << 20;
constexpr std::size_t kMaxHeaderBytes = std::size_t{32} << 10;
constexpr std::chrono::milliseconds kReadDeadline{30'000};
// Bodies being read hold this much at most; without the token none is read at all.
constexpr std::size_t kBodyBudgetBytes = std::size_t{32} << 20;
// A browser sends its head at once; one that trickles it holds a slot for nothing.
constexpr std::chrono::milliseconds kHeadDeadline{5'000};

void out_line(std::FILE* f, std::string_view line) {
    // The newline joins the text first so that the line goes out in one fwrite, and another
    // thread's output cannot land between the two. The flush matters when the stream is a pipe: a
    // program waiting for the address would otherwise see nothing until the buffer filled.
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

// Ends the process without running static destructors or atexit handlers, which could pull objects
// from under server threads that still run. _exit does not flush stdio either, hence the two
// flushes.
[[noreturn]] void exit_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

// Takes numeric addresses with or without brackets, so "[::1]" is tested as "::1". A name such as
// "localhost" parses as neither family and gives false; reaches_network() handles that one itself.
bool is_loopback_numeric(std::string_view host) {
    in_addr v4{};
    in6_addr v6{};
    std::string h(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// The numeric addresses a bind text names, in the order the system's look-up gives them.
[[nodiscard]] Result<std::vector<std::string>> resolve(const std::string& bind) {
    std::string host = bind;
    // Brackets belong to the URL form of an IPv6 address; getaddrinfo wants it bare.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the look-up lists each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    // On failure there is no list to free, so returning here leaks nothing.
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) return fail(::gai_strerror(rc));
    std::vector<std::string> out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
        } else if (a->ai_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        // A name listed twice for one address would otherwise make listen_on() try the same
        // address again. The linear search keeps the look-up's order, which decides what is tried
        // first.
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    ::freeaddrinfo(found);
    if (out.empty()) return fail("no address");
    return out;
}

// The reason of a listen failure ("listen on A:P: <reason>" from the server core).
std::string reason_of(const std::string& error) {
    auto at = error.rfind(": ");
    return at == std::string::npos ? error : error.substr(at + 2);
}

struct Listening {
    std::unique_ptr<http::Server> server;
};

// Binds the port asked for, or walks up from kFirstPort until one is free. With 7000 and 7001
// taken, the server comes back on 7002. A port the user named is tried alone, so its failure is
// reported instead of another port being chosen silently.
[[nodiscard]] Result<std::unique_ptr<http::Server>> listen_on(const ServeOptions& options, const http::Handler& handler,
                                                              const http::HeadCheck& head_check) {
    // Looked up once, outside the lambda, so that walking the ports does not repeat the look-up. A
    // failed look-up is reported by try_port, which knows the port for the message; it leaves
    // in_use false, so the walk stops at the first port.
    auto addresses = resolve(options.bind);
    auto try_port = [&](std::uint16_t port, bool& in_use) -> Result<std::unique_ptr<http::Server>> {
        in_use = false;
        if (!addresses) return fail(fmt::format("cannot listen on {}:{}: {}", options.bind, port, addresses.error()));
        std::string last;
        for (const auto& address : *addresses) {
            http::Options o = server_options();
            o.address = address;
            o.port = port;
            o.head_check = head_check;
            auto started = http::Server::start(o, handler);
            // The first address that can be bound wins and the rest are not tried: a name with
            // both an IPv6 and an IPv4 address is served on one of them.
            if (started) return std::move(*started);
            last = reason_of(started.error());
            // Both the reason and in_use describe the last address tried. The test reads the
            // system's error words, so it depends on reason_of() keeping them whole.
            in_use = last.find("in use") != std::string::npos;
        }
        return fail(fmt::format("cannot listen on {}:{}: {}", options.bind, port, last));
    };
    bool in_use = false;
    if (options.port) return try_port(*options.port, in_use);
    // The counter is wider than a port: a 16-bit one would wrap from 65535 to 0, and the loop
    // would never end.
    for (std::uint32_t port = kFirstPort; port <= 65535; ++port) {
        auto got = try_port(static_cast<std::uint16_t>(port), in_use);
        // Another port helps only against "in use"; a failure such as an address this machine
        // lacks would repeat on each port.
        if (got || !in_use) return got;
    }
    return fail(fmt::format("cannot listen on {}: every port from 7000 up is in use", options.bind));
}

std::string host_for_url(const std::string& host) {
    // An IPv6 address needs brackets in a URL so that its colons are not read as the port's: "::1"
    // becomes "[::1]". Text that has them already is left alone.
    if (host.find(':') != std::string::npos && !host.starts_with('[')) return "[" + host + "]";
    return host;
}

std::string printed(const std::string& host, std::uint16_t port, const std::optional<std::string>& token) {
    std::string address = fmt::format("http://{}:{}/", host, port);
    if (token) address += "?token=" + *token;
    return address;
}

} // namespace

// Looks at every argument and is called before parse_args(), so help is shown even beside an
// option that would not parse.
bool asks_for_help(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-h" || a == "--help"; });
}

Result<ServeOptions> parse_args(const std::vector<std::string>& args) {
    cli::ServedOptions served;
    auto launch = TAVIX_TRY(cli::parse_in(args, cli::served_option_callback(served)));
    ServeOptions options;
    options.bind = served.bind;
    options.port = served.port;
    options.no_auth = served.no_auth;
    // No choice becomes false here, which run() passes on as "no answer given", not as a no.
    options.trust_preset = served.trust.value_or(false);
    options.workspace = launch.workspace;
    return options;
}

std::string usage(std::string_view command) {
    // Indents the second line so that [WORKSPACE] stands under the first option: "tavix-studio
    // serve" has 18 characters, and the space after it makes 19.
    const std::string pad(command.size() + 1, ' ');
    return fmt::format("{} [--port N] [--bind ADDR] [--no-auth] [--trust-folder]\n"
                       "{}[WORKSPACE]\n"
                       "\n"
                       "  WORKSPACE      the folder to open (default: the repository this runs in;\n"
                       "                 outside one, the workspace open last)\n"
                       "  --port N       port to listen on (default: the first free one from 7000)\n"
                       "  --bind ADDR    address to bind (default 127.0.0.1; use 0.0.0.0 to accept\n"
                       "                 connections from other machines)\n"
                       "  --no-auth      serve without the access token \u2014 only behind another\n"
                       "                 authenticating layer\n"
                       "  --trust-folder answer yes to \"Trust this folder?\", asked before Studio opens a\n"
                       "                 folder it does not trust yet\n"
                       "\n"
                       "environment:\n"
                       "  TAVIX_STUDIO_NOTIFY_CMD  command run when a task needs you, with the title\n"
                       "                 and body appended (default 'notify-send', AppleScript's\n"
                       "                 'display notification' on macOS; empty to disable).\n"
                       "                 This is how a remote browser gets a real OS notification: on\n"
                       "                 Crostini, notify-send from the VM shows up on the Chromebook.\n",
                       command, pad);
}

// Finds this machine's own address on the network it routes out by. Connecting a datagram socket
// makes the kernel choose a route and a source address, and getsockname reads that address back.
// With no route the connect fails and the result is empty.
std::optional<std::string> lan_address() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    sockaddr_in doc{};
    doc.sin_family = AF_INET;
    doc.sin_port = htons(9);
    ::inet_pton(AF_INET, "192.0.2.1", &doc.sin_addr); // a documentation address: connecting sends nothing
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&doc), sizeof doc) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        const std::uint32_t a = ntohl(local.sin_addr.s_addr);
        // Neither an unset address nor a loopback one is of use to another device.
        if (a != 0 && (a >> 24) != 127) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
            out = text;
        }
    }
    ::close(fd);
    return out;
}

bool every_interface(std::string_view bind) {
    return bind == "0.0.0.0" || bind == "::";
}

bool reaches_network(std::string_view bind) {
    if (bind == "localhost") return false;
    return !is_loopback_numeric(bind);
}

// Builds the limits afresh on each call. listen_on() starts the server with them and run() reads
// max_connections from them, so the model servers' bound is worked out from the same number as the
// port's.
http::Options server_options() {
    http::Options o;
    o.name = "served";
    // Handlers return at once: each command body goes on to a thread of its own.
    o.io_threads = 2;
    o.max_body_bytes = kMaxBodyBytes;
    // The budget has room for eight bodies of the largest size: 32 MiB over 4 MiB.
    o.body_budget_bytes = kBodyBudgetBytes;
    o.max_header_bytes = kMaxHeaderBytes;
    o.read_deadline = kReadDeadline;
    o.head_deadline = kHeadDeadline;
    const auto bounds = proc::serving_bounds(o.max_connections);
    o.max_waiting_connections = bounds.waiting;
    // A page's event stream is no waiting call: it lives as long as the page.
    o.max_streams = bounds.streams;
    // Has to name the same method and path for which routes() opens a stream, because the head is
    // judged here before the router sees the request.
    o.opens_stream = [](const http::Request& head) { return head.method == "GET" && head.path() == "/api/events"; };
    // The page reads the core's refusals as it reads a command's failure.
    o.refusal = dispatch::core_refusal;
    // Comes last because it scales the deadlines set above.
    if (auto read = proc::read_deadline_for_tests()) http::scale_deadlines(o, *read);
    return o;
}

// Returns 0 after help, 2 for arguments that do not parse and 1 for most failed startup steps; a
// failed token or event outbox aborts. Once serving begins it does not return.
int run(const std::vector<std::string>& args, UiFiles files, DemoPrograms demo) {
    if (asks_for_help(args)) {
        std::fputs(usage("tavix-studio serve").c_str(), stdout);
        return 0;
    }
    auto parsed = parse_args(args);
    if (!parsed) {
        out_line(stderr, parsed.error());
        return 2;
    }
    const ServeOptions options = std::move(*parsed);
    // Every connection and every waiting command holds descriptors: the hard limit is the
    // one to serve with, before anything is started.
    if (auto raised = proc::raise_open_file_limit(); !raised)
        log("served", "open-file limit stays at {}: {}", proc::open_file_limit().soft, raised.error());

    cli::Launch launch;
    launch.workspace = options.workspace;
    launch.demo = cli::is_demo();
    // Exactly "1" turns this on; an unset variable is an empty optional and compares unequal.
    launch.demo_telemetry = cli::process_env("TAVIX_STUDIO_DEMO_TELEMETRY") == std::optional<std::string>("1");
    if (auto here = host_paths::launch_dir()) launch = launch.or_repository_of(*here);
    const auto workspace = launch.workspace_arg();

    // Asked before the port is bound or the context made, so a refusal leaves nothing to take
    // down.
    if (workspace) {
        auto data = host_paths::default_data_dir();
        if (!data) {
            out_line(stderr, data.error());
            return 1;
        }
        const std::optional<bool> answer = options.trust_preset ? std::optional<bool>(true) : std::nullopt;
        if (auto trusted = cli::trust_folder(*data, *workspace, answer, cli::Terminal::stdio()); !trusted) {
            out_line(stderr, trusted.error());
            return 1;
        }
    }

    // Stays empty with --no-auth, and that emptiness is what later leaves out the head check and
    // the token in the printed address.
    std::optional<std::string> token;
    if (!options.no_auth) {
        auto made = auth::generate();
        if (!made) {
            out_line(stderr, made.error());
            std::abort();
        }
        token = std::move(*made);
    }

    // The port is known only once bound, and the cookie is named after it: the filter is
    // built for the port the server got, behind one indirection.
    auto slot = std::make_shared<AppSlot>();
    auto filter = std::make_shared<std::atomic<std::shared_ptr<const http::Handler>>>();
    http::Handler entry = [filter](http::Request request, http::Reply reply) {
        // The load takes a reference of its own, so the handler stays alive for the whole call
        // whatever is stored meanwhile.
        auto handler = filter->load();
        if (!handler) {
            std::move(reply).send(dispatch::starting());
            return;
        }
        (*handler)(std::move(request), std::move(reply));
    };
    // The token is checked on each head, before anything of the body is read or held.
    http::HeadCheck head_check;
    auto check = std::make_shared<std::atomic<std::shared_ptr<const http::HeadCheck>>>();
    if (token) {
        head_check = [check](const http::Request& head) -> std::optional<http::Response> {
            auto checked = check->load();
            // With a token in use, a head that comes before the check is stored is refused, not
            // let through.
            if (!checked) return dispatch::starting();
            return (*checked)(head);
        };
    }
    // Connections may come in as soon as this succeeds, so both indirections must already be in
    // place.
    auto listening = listen_on(options, entry, head_check);
    if (!listening) {
        out_line(stderr, listening.error());
        return 1;
    }
    std::unique_ptr<http::Server> server = std::move(*listening);
    const std::uint16_t port = server->port();
    // Both are built with the port the server really got. From here requests reach the routes,
    // which still answer "starting" until the slot is set below.
    if (token) check->store(std::make_shared<const http::HeadCheck>(auth::head_check(*token, port)));
    filter->store(std::make_shared<const http::Handler>(routes(slot, token, port)));

    std::string bound = server->address();
    if (bound == "0.0.0.0") bound = "127.0.0.1";
    if (bound == "::") bound = "::1";
    const Page page{fmt::format("http://{}:{}/", host_for_url(bound), port), token};

    auto host = server::host::ServerHost::create();
    if (!host) {
        out_line(stderr, host.error());
        return 1;
    }
    Ctx ctx = Ctx::create(*host);
    ctx->set_instance_page(page);
    // The model servers' waiting places, fewer than the port's waiting slots: the rest is room
    // for the commands that need no model server. A call whose client left frees its slot, not
    // what it holds.
    ctx->loop_runner().set_waiting_bound(proc::serving_bounds(server_options().max_connections).model_server_waiting);
    ctx->set_demo_programs(std::move(demo));

    // Installed before the workspace is opened and the services start, so a signal during a slow
    // start also goes through boot::shutdown. The handler keeps its own copy of ctx.
    proc::on_termination_signal([ctx] {
        boot::shutdown(ctx);
        exit_now(0);
    });

    auto demo_folder = boot::prepare(ctx, launch);
    // A workspace that does not open is only reported; serving goes on without it, whereas failed
    // services below end the run.
    if (auto opened = workspaces::open::open_at_launch(ctx, launch, demo_folder); !opened)
        out_line(stderr, opened.error());

    auto operator_address = boot::start_services(ctx);
    if (!operator_address) {
        out_line(stderr, boot::operator_mcp_failure(operator_address.error()));
        return 1;
    }

    auto outbox = events::Outbox::start(ctx);
    if (!outbox) {
        out_line(stderr, outbox.error());
        std::abort();
    }

    auto app = std::make_shared<App>(
        App{ctx, *outbox, std::make_shared<const commands::CommandTable>(commands::CommandTable::standard()),
            statics::Options{std::move(files.dist), std::move(files.content_security_policy),
                             statics::override_dir(std::getenv("TAVIX_STUDIO_WEB_DIST"))}});
    // The App is complete before it is stored, and the routes use its members without checking
    // them: a request sees either no App or a whole one.
    slot->set(app);

    const bool every = every_interface(options.bind);
    const auto lan = every ? lan_address() : std::nullopt;
    const std::string main_host = every ? lan.value_or("127.0.0.1") : options.bind;
    const std::string url = printed(main_host, port, token);
    // A terminal gets a sentence, a pipe the bare address, so a script can read the line as it is.
    // The notes that follow go to stderr to keep it so.
    out_line(stdout, ::isatty(STDOUT_FILENO) ? "Graphical interface available at: " + url : url);
    if (every && lan) {
        out_line(stderr, token ? "listening on every interface; both of these work, token included:"
                               : "listening on every interface; both of these work:");
        out_line(stderr, "  from another device on this network:  " + printed(*lan, port, token));
        out_line(stderr, "  from this machine:                    " + printed("127.0.0.1", port, token));
    } else if (every) {
        // Here lan is empty, so the address printed above fell back to 127.0.0.1.
        out_line(stderr, "listening on every interface, but this machine has no address on a network it routes out "
                         "of \u2014 only the loopback URL above works here");
    }
    out_line(stderr, fmt::format("MCP server: http://{}/operator", operator_address->text()));
    if (reaches_network(options.bind))
        out_line(stderr, fmt::format("WARNING: serving on {}, which other machines can reach; {} travels unencrypted",
                                     options.bind, options.no_auth ? "everything" : "the access token"));
    // Independent of the warning above: it is printed for a loopback bind too, since other local
    // users and programs can reach that.
    if (options.no_auth)
        out_line(stderr, fmt::format("WARNING: --no-auth \u2014 anyone who can reach {}:{} can run tasks and edit this "
                                     "machine's repositories.",
                                     options.bind, port));
    // Being signed out does not stop the server; dispatch::invoke asks the sign-in gate for each
    // command.
    if (!studio::auth::authed(ctx->demo_bypass())) out_line(stderr, "not signed in \u2014 run: tavix-studio login");

    // Serving runs on the server's own threads; the process ends through the termination
    // signal's orderly shutdown.
    for (;;) ::pause();
}

} // namespace tavix::studio::server
