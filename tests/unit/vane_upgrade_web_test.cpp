// The pages in the browser: the server's rules against clients that do not
// play along, the station page's state, the slot names and the line page.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/sqlite/sqlite_record_store.h"
#include "programs/vane_upgrade/web/line_page.h"
#include "programs/vane_upgrade/web/line_web.h"
#include "programs/vane_upgrade/cli/slot_names.h"
#include "programs/vane_upgrade/web/station_page.h"
#include "programs/vane_upgrade/web/station_web.h"
#include "programs/vane_upgrade/http/web_server.h"
#include "programs/vane_upgrade/web_commands.h"

namespace fs = std::filesystem;

namespace {

// A client on a plain socket: it sends exactly what a test gives it.
class Client {
public:
    explicit Client(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd_); }
    bool Connected() const { return connected_; }
    void Send(const std::string& text) { (void)!write(fd_, text.data(), text.size()); }
    // What arrives until the server closes or timeoutMs pass without a byte.
    std::string Receive(int timeoutMs = 3000, size_t enough = SIZE_MAX)
    {
        std::string got;
        char buffer[4096];
        while (got.size() < enough) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) break;
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                closedByServer_ = true;
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    bool ClosedByServer() const { return closedByServer_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closedByServer_ = false;
};

std::string Get(uint16_t port, const std::string& target, const std::string& headers = "Host: 127.0.0.1\r\n")
{
    Client client(port);
    client.Send("GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
    return client.Receive();
}

int Status(const std::string& response)
{
    return response.size() > 12 && response.starts_with("HTTP/1.1 ") ? std::stoi(response.substr(9, 3)) : 0;
}

// A site that answers every path with its path and streams what it is given.
class EchoSite : public WebSite {
public:
    WebReply Answer(const std::string& path, const WebQuery& query) override
    {
        std::string body = "path " + path;
        for (const auto& [name, value] : query) body += " " + name + "=" + value;
        return {200, "text/plain", body, path == "/events"};
    }
    std::string Tick() override
    {
        std::lock_guard<std::mutex> hold(lock);
        ++ticks;
        std::string chunk;
        chunk.swap(next);
        return chunk;
    }
    void Stream(const std::string& chunk)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            next += chunk;
        }
        if (server) server->Wake();
    }

    std::mutex lock;
    std::string next;
    int ticks = 0;
    WebServer* server = nullptr;
};

constexpr const char* kToken = "0123456789abcdef0123";

TEST(WebServer, TokenAndLoopbackRules)
{
    EchoSite site;
    WebServer server(site);
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, kToken, error)) << error;
    const uint16_t port = server.Port();

    // Refused without the token, or with a wrong one, and nothing of the site is told.
    for (const std::string target : {"/", "/state?x=1", "/?token=0123456789abcdef012", "/?token=0123456789abcdef01234"}) {
        const std::string response = Get(port, target);
        EXPECT_EQ(Status(response), 401) << target;
        EXPECT_EQ(response.find("path"), std::string::npos) << response;
    }
    EXPECT_EQ(Status(Get(port, "/", "Host: 127.0.0.1\r\nAuthorization: Bearer wrong-token-of-length\r\n")), 401);
    // In the address (decoded) or as a bearer; the token itself never reaches the site.
    const std::string inQuery = Get(port, "/state?token=" + std::string(kToken) + "&serial=1A%202");
    EXPECT_EQ(Status(inQuery), 200);
    EXPECT_NE(inQuery.find("path /state serial=1A 2"), std::string::npos) << inQuery;
    EXPECT_EQ(inQuery.find(kToken), std::string::npos);
    EXPECT_EQ(Status(Get(port, "/", "Host: x\r\nAuthorization: Bearer " + std::string(kToken) + "\r\n")), 200);
    server.Stop();

    // Without a token only a loopback name is served: a page elsewhere cannot
    // reach it through a name of its own that resolves to 127.0.0.1.
    WebServer open(site);
    ASSERT_TRUE(open.Start("127.0.0.1", 0, "", error)) << error;
    EXPECT_EQ(Status(Get(open.Port(), "/", "Host: 127.0.0.1:80\r\n")), 200);
    EXPECT_EQ(Status(Get(open.Port(), "/", "Host: localhost\r\n")), 200);
    EXPECT_EQ(Status(Get(open.Port(), "/", "Host: evil.example:80\r\n")), 401);
    EXPECT_EQ(Status(Get(open.Port(), "/", "")), 401);

    // The rules' pieces.
    EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackAddress("127.1.2.3"));
    EXPECT_TRUE(IsLoopbackAddress("::1"));
    EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(IsLoopbackAddress("192.168.1.5"));
    EXPECT_TRUE(IsLoopbackHost("[::1]:8080"));
    EXPECT_FALSE(IsLoopbackHost("127.0.0.1.evil.example"));
    EXPECT_TRUE(IsUsableToken(kToken));
    EXPECT_FALSE(IsUsableToken("short"));
    EXPECT_FALSE(IsUsableToken("0123456789abcdef&x=1"));
    const std::string made = MakeServeToken();
    EXPECT_TRUE(IsUsableToken(made)) << made;
    EXPECT_NE(made, MakeServeToken());
}

TEST(WebServer, MalformedAndOversizedRequests)
{
    EchoSite site;
    WebServer server(site);
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, "", error)) << error;
    const uint16_t port = server.Port();
    auto ask = [port](const std::string& request) {
        Client client(port);
        client.Send(request);
        return Status(client.Receive());
    };
    EXPECT_EQ(ask("garbage\r\n\r\n"), 400);
    EXPECT_EQ(ask("GET /x%zz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 400);
    EXPECT_EQ(ask("GET http://elsewhere/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 400);
    EXPECT_EQ(ask("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"), 405);
    EXPECT_EQ(ask("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello"), 400);
    EXPECT_EQ(ask("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n"), 431);
    EXPECT_EQ(ask("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 431);
    // A NUL smuggled into the path is refused, not cut short.
    EXPECT_EQ(ask("GET /state%00.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 400);
    // The server is none the worse for them.
    EXPECT_EQ(Status(Get(port, "/")), 200);
}

TEST(WebServer, IdleStuckAndManyClientsAreBounded)
{
    EchoSite site;
    WebLimits limits;
    limits.requestTimeoutMs = 1500;
    limits.maxConnections = 20;
    limits.maxStreamBacklogBytes = 256 * 1024;
    limits.writeTimeoutMs = 5000;
    limits.tickMs = 5;
    WebServer server(site, limits);
    site.server = &server;
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, "", error)) << error;
    const uint16_t port = server.Port();

    // Connections that send nothing (or half a request) are closed after the time allowed.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<Client>(port));
    idle[0]->Send("GET / HTTP/1.1\r\nHo");
    // Beyond the limit, connections are closed at once; those within are served.
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 15; ++i) crowd.push_back(std::make_unique<Client>(port));
    // Every connection is taken in (or turned away) before any is served and gone.
    for (int i = 0; i < 200 && server.OpenConnections() < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t refused = 0;
    for (auto& c : crowd) {
        c->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const std::string response = c->Receive(2000);
        if (response.empty() && c->ClosedByServer()) ++refused;
        else EXPECT_EQ(Status(response), 200);
    }
    EXPECT_EQ(refused, 5u);
    for (auto& c : idle) {
        EXPECT_EQ(c->Receive(3000), "");
        EXPECT_TRUE(c->ClosedByServer());
    }
    EXPECT_EQ(Status(Get(port, "/")), 200);

    // A server with nothing new wakes for nobody: no tick, no byte on an open stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> hold(site.lock);
        EXPECT_EQ(site.ticks, 0) << "ticked with no stream open";
    }
    Client quiet(port);
    quiet.Send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(quiet.Receive(2000, 1).size(), 0u);
    EXPECT_EQ(quiet.Receive(300), "");
    {
        std::lock_guard<std::mutex> hold(site.lock);
        EXPECT_LE(site.ticks, 1) << "ticked on a timer with nothing to send";
    }
    site.Stream("data: x\n\n");
    EXPECT_EQ(quiet.Receive(500), "data: x\n\n");

    // A stream client that reads nothing is dropped once it falls behind; one that reads keeps up.
    Client stuck(port), reader(port);
    stuck.Send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    reader.Send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(reader.Receive(2000, 1).size(), 0u);
    // More than the system's socket buffers hold for the stuck one.
    const std::string chunk = "data: " + std::string(64 * 1024, 'x') + "\n\n";
    std::string received;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; ++i) {
        site.Stream(chunk);
        // Feeding never waits on the clients.
        received += reader.Receive(20);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    for (int i = 0; i < 100 && server.StreamsOpen() > 1; ++i) received += reader.Receive(20);
    EXPECT_EQ(server.StreamsOpen(), 1u) << "the stuck stream stays open";
    EXPECT_GT(received.size(), 299u * chunk.size());
    // Stopping does not wait for any client.
    server.Stop();
    EXPECT_EQ(server.OpenConnections(), 0u);
}

TargetEvent Event(const std::string& name, const std::string& text = "", int percent = -1)
{
    TargetEvent e;
    e.event = name;
    e.text = text;
    if (percent >= 0) e.percent = percent;
    return e;
}

StationItem Item(StationItem::Kind kind, const std::string& port, const TargetEvent& e = {})
{
    StationItem item;
    item.kind = kind;
    item.port = port;
    item.unixMs = 5000;
    item.event = e;
    return item;
}

using Json = nlohmann::json;

Json TileOf(const Json& state, const std::string& port)
{
    for (const Json& tile : state["tiles"])
        if (tile["port"] == port) return tile;
    ADD_FAILURE() << "no tile " << port << " in " << state.dump();
    return Json::object();
}

TEST(StationPage, TilesAndCountersFollowTheRuns)
{
    SlotNames names;
    ASSERT_TRUE(names.Set("1-1.4", "7"));
    StationFacts facts;
    facts.station = "line-2";
    facts.imageSha256 = "0123456789abcdef0123";
    StationPage page(facts, names, 1000);
    page.Apply(Item(StationItem::Kind::Started, "1-1.4"));
    page.Apply(Item(StationItem::Kind::Started, "1-1.2"));
    TargetEvent before = Event("version");
    before.version = "Vane_TX_V1020";
    page.Apply(Item(StationItem::Kind::Event, "1-1.4", before));
    page.Apply(Item(StationItem::Kind::Event, "1-1.4", Event("step", "Write CODE to SPI Flash ...")));
    page.Apply(Item(StationItem::Kind::Event, "1-1.4", Event("progress", "", 61)));
    page.Apply(Item(StationItem::Kind::Event, "1-1.2", Event("note", "Next series number: 1A2C")));
    // A page opened mid-run sees the running tile with its step and bar.
    Json snapshot = Json::parse(page.Snapshot(2000));
    Json tile = TileOf(snapshot, "1-1.4");
    EXPECT_EQ(tile["slot"], "7");
    EXPECT_EQ(tile["state"], "running");
    EXPECT_EQ(tile["step"], "Write CODE to SPI Flash ...");
    EXPECT_EQ(tile["percent"], 61);
    EXPECT_EQ(tile["version_before"], "Vane_TX_V1020");
    EXPECT_EQ(TileOf(snapshot, "1-1.2")["slot"], "1-1.2") << "a port without a name shows its path";
    EXPECT_EQ(TileOf(snapshot, "1-1.2")["state"], "waiting");
    EXPECT_EQ(snapshot["header"]["next_serial"], "1A2C");
    EXPECT_EQ(snapshot["header"]["image"]["sha256"], "0123456789ab");

    // The changes since: both tiles once, then nothing.
    EXPECT_EQ(Json::parse(page.Changes(2000))["tiles"].size(), 2u);
    EXPECT_EQ(page.Changes(2000), "");

    TargetEvent failed = Event("result", "Compare Error!!");
    failed.outcome = "failed";
    page.Apply(Item(StationItem::Kind::Event, "1-1.2", failed));
    // The process's end after its own result changes nothing; one without a result ends the tile.
    StationItem end = Item(StationItem::Kind::Ended, "1-1.2");
    end.summary.port = "1-1.2";
    end.summary.outcome = "failed";
    end.summary.failure = "the run ended by signal 9 (Killed)";
    page.Apply(end);
    StationItem interrupted = Item(StationItem::Kind::Ended, "1-1.4");
    interrupted.summary.port = "1-1.4";
    interrupted.summary.outcome = "interrupted";
    page.Apply(interrupted);
    // Events after a tile's end are left alone.
    page.Apply(Item(StationItem::Kind::Event, "1-1.4", Event("step", "Complete!")));
    const Json changes = Json::parse(page.Changes(3000));
    EXPECT_EQ(TileOf(changes, "1-1.2")["state"], "failed");
    EXPECT_EQ(TileOf(changes, "1-1.2")["message"], "Compare Error!!");
    EXPECT_EQ(TileOf(changes, "1-1.4")["state"], "abandoned");
    EXPECT_EQ(TileOf(changes, "1-1.4")["step"], "Write CODE to SPI Flash ...");
    EXPECT_EQ(changes["header"]["counters"], Json::parse(R"({"completed":0,"failed":1,"abandoned":1,"yield":0.0,"per_hour":null})"));

    // The next transmitter in a slot is a new job on the same tile; half an hour gives a rate.
    page.Apply(Item(StationItem::Kind::Started, "1-1.2"));
    TargetEvent done = Event("result", "Complete!");
    done.outcome = "completed";
    done.versionAfter = "Vane_TX_V1030";
    done.serial = "1A2C";
    page.Apply(Item(StationItem::Kind::Event, "1-1.2", done));
    snapshot = Json::parse(page.Snapshot(1000 + 30 * 60 * 1000));
    EXPECT_EQ(snapshot["header"]["counters"], Json::parse(R"({"completed":1,"failed":1,"abandoned":1,"yield":50.0,"per_hour":2.0})"));
    EXPECT_EQ(TileOf(snapshot, "1-1.2")["serial"], "1A2C");
    EXPECT_EQ(snapshot["header"]["last_serial"], "1A2C");
    EXPECT_EQ(TileOf(snapshot, "1-1.2")["message"], "");

    // Bytes that are not UTF-8 reach the page replaced, not as a refused document.
    page.Apply(Item(StationItem::Kind::Started, "1-1.3"));
    page.Apply(Item(StationItem::Kind::Event, "1-1.3", Event("step", "bad \xff byte")));
    EXPECT_NE(page.Snapshot(0).find("bad \xef\xbf\xbd byte"), std::string::npos);
    // Quotes, backslashes and control characters are escaped, in a tile and in the header.
    const std::string awkward = "say \"hi\" \\ \t\x01\n";
    page.Apply(Item(StationItem::Kind::Event, "1-1.3", Event("step", awkward)));
    page.Apply(Item(StationItem::Kind::Event, "1-1.3", Event("note", "Next series number: \"1A\"")));
    snapshot = Json::parse(page.Snapshot(0));
    EXPECT_EQ(TileOf(snapshot, "1-1.3")["step"], awkward);
    EXPECT_EQ(snapshot["header"]["next_serial"], "\"1A\"");

    EXPECT_EQ(StoreHostAndDatabase("postgresql://line:secret@db.plant:5433/records?sslmode=require"), "db.plant:5433/records");
    EXPECT_EQ(StoreHostAndDatabase("postgresql:///records?host=/tmp/pg&user=postgres&password=secret"), "/tmp/pg/records");
    EXPECT_EQ(StoreHostAndDatabase("records.sqlite"), "records.sqlite");
}

TEST(StationPage, ServedAsSnapshotThenStream)
{
    StationWeb::Settings settings;
    settings.limits.tickMs = 5;
    settings.queueLimit = 4;
    std::string error;
    auto web = StationWeb::Start(settings, StationFacts{}, SlotNames{}, 1000, error);
    ASSERT_TRUE(web) << error;
    web->Started("emu-1", 1000);
    Client stream(web->Port());
    stream.Send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string first = stream.Receive(500);
    EXPECT_NE(first.find("Content-Type: text/event-stream"), std::string::npos) << first;
    EXPECT_NE(first.find("event: snapshot\ndata: {\"header\""), std::string::npos) << first;
    EXPECT_NE(first.find(R"("port":"emu-1")"), std::string::npos) << first;
    // A single change reaches an open page by itself, without a later one to push it out.
    web->Event(Event("step", "Detecting target ..."), "emu-1", 1050);
    EXPECT_NE(stream.Receive(500).find("Detecting target ..."), std::string::npos);
    // A full queue drops the bar's moves only; the step and the end always pass.
    for (int i = 1; i <= 20; ++i) {
        TargetEvent e = Event("progress", "", i);
        web->Event(e, "emu-1", 1100);
    }
    web->Event(Event("step", "Block Erasing ..."), "emu-1", 1200);
    TargetSummary summary;
    summary.port = "emu-1";
    summary.outcome = "completed";
    web->Ended(summary, 1300);
    web->Finish();
    const std::string rest = stream.Receive(500);
    EXPECT_NE(rest.find(R"("state":"completed")"), std::string::npos) << rest;
    EXPECT_NE(rest.find("event: end"), std::string::npos) << rest;
    EXPECT_GT(web->Dropped(), 0u);
    const std::string state = Get(web->Port(), "/state");
    EXPECT_NE(state.find(R"("completed":1)"), std::string::npos) << state;
    EXPECT_NE(Get(web->Port(), "/").find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_EQ(Status(Get(web->Port(), "/../etc/passwd")), 404);

    // With many pages open a bar's move alone may wait, but it still arrives.
    settings.limits.busyStreams = 0;
    settings.limits.busyTickMs = 5;
    settings.limits.busyBarMs = 300;
    auto busy = StationWeb::Start(settings, StationFacts{}, SlotNames{}, 1000, error);
    ASSERT_TRUE(busy) << error;
    busy->Started("emu-2", 1000);
    busy->Event(Event("step", "Block Erasing ..."), "emu-2", 1100);
    Client page(busy->Port());
    page.Send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(page.Receive(300).find("Block Erasing"), std::string::npos);
    busy->Event(Event("step", "Write CODE to SPI Flash ..."), "emu-2", 1150);
    EXPECT_NE(page.Receive(2000, 1).find("Write CODE"), std::string::npos);
    busy->Event(Event("progress", "", 42), "emu-2", 1200);
    EXPECT_NE(page.Receive(1500).find(R"("percent":42)"), std::string::npos) << "a bar held back was never sent";

    // With no page open the station's end is not kept waiting.
    auto unwatched = StationWeb::Start(settings, StationFacts{}, SlotNames{}, 1000, error);
    ASSERT_TRUE(unwatched) << error;
    unwatched->Started("emu-3", 1000);
    const auto ending = std::chrono::steady_clock::now();
    unwatched->Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::milliseconds(500));
}

TEST(SlotNames, FileRulesAndOrder)
{
    SlotNames names;
    std::string error;
    ASSERT_TRUE(names.Parse("# hub A\n1-1.4 = 7\n  1-1.10=10  # right\n\n1-1.2 = 2\r\n", error)) << error;
    EXPECT_EQ(names.NameOf("1-1.4"), "7");
    EXPECT_EQ(names.NameOf("1-1.10"), "10");
    EXPECT_EQ(names.NameOf("1-1.9"), "1-1.9");
    // Named slots by their names (2, 7, 10), then the unnamed ports.
    EXPECT_TRUE(names.SlotLess("1-1.2", "1-1.4"));
    EXPECT_TRUE(names.SlotLess("1-1.4", "1-1.10"));
    EXPECT_TRUE(names.SlotLess("1-1.10", "1-1.1"));

    for (const char* bad : {"1-1.4\n", "= 7\n", "1-1.4 = \n", "1-1.4 = 7\n1-1.4 = 8\n", "1 1.4 = 7\n",
                            "1-1.4 = 0123456789012345678901234567890123\n"}) {
        SlotNames kept = names;
        EXPECT_FALSE(kept.Parse(bad, error)) << bad;
        EXPECT_EQ(kept.NameOf("1-1.4"), "7") << "a bad file changes nothing";
        EXPECT_TRUE(error.starts_with("line ")) << error;
    }
    EXPECT_FALSE(names.Set("1-1.5", "a=b"));
    EXPECT_FALSE(names.Set("1-1.5", " 5"));

    const fs::path file = fs::temp_directory_path() / ("vane-slots-" + std::to_string(getpid()) + ".txt");
    ASSERT_TRUE(names.Set("1-1.5", "Slot five"));
    ASSERT_TRUE(names.Save(file.string(), error)) << error;
    SlotNames again;
    ASSERT_TRUE(again.Load(file.string(), error)) << error;
    EXPECT_EQ(again.Text(), names.Text());
    EXPECT_EQ(again.NameOf("1-1.5"), "Slot five");
    fs::remove(file);
    EXPECT_FALSE(again.Load(file.string(), error));
}

TEST(SlotNames, LearnedByPluggingATransmitterIntoEachSlot)
{
    const fs::path file = fs::temp_directory_path() / ("vane-learn-" + std::to_string(getpid()) + ".txt");
    std::ofstream(file) << "1-1.9 = 9\n";
    Options o;
    o.command = Command::SlotsLearn;
    o.slotsFile = file.string();
    o.emulateTargets = 3;
    o.arriveEveryMs = 20;
    // emu-1 is 7, emu-2 is skipped, emu-3's first label is refused and the second kept.
    const std::string answers = "7\n\na=b\n 5 \n";
    std::FILE* in = fmemopen(const_cast<char*>(answers.data()), answers.size(), "r");
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunSlotsLearn(o, in), 0);
    const std::string said = testing::internal::GetCapturedStdout();
    std::fclose(in);
    EXPECT_NE(said.find("Slot at port emu-3: label? A label is 1 to 32 characters"), std::string::npos) << said;
    SlotNames learned;
    std::string error;
    ASSERT_TRUE(learned.Load(file.string(), error)) << error;
    EXPECT_EQ(learned.Text(), "# The hub's slots: USB port path = the slot's label\n1-1.9 = 9\nemu-1 = 7\nemu-3 = 5\n");
    fs::remove(file);
}

JobRecord Job(const std::string& station, const std::string& end, JobResult result, std::optional<uint32_t> serial,
              const std::string& failure = "")
{
    JobRecord r;
    r.startUtc = end;
    r.endUtc = end;
    r.station = station;
    r.port = "1-1.4";
    r.command = "upgrade";
    r.image = "Vane_TX_V1030.fir";
    r.result = result;
    r.serial = serial;
    r.failure = failure;
    return r;
}

TEST(LinePage, DayCountsFailuresSerialsAndSearch)
{
    const std::vector<JobRecord> records = {
        Job("A", "2026-12-07T23:59:00.000Z", JobResult::Completed, 0x10),
        Job("A", "2026-12-08T09:10:00.000Z", JobResult::Completed, 0x11),
        Job("A", "2026-12-08T09:20:00.000Z", JobResult::Failed, std::nullopt, "Compare Error!!"),
        Job("B", "2026-12-08T10:05:00.000Z", JobResult::Failed, 0x12, "Compare Error!!"),
        Job("B", "2026-12-08T10:06:00.000Z", JobResult::Declined, std::nullopt),
        Job("C", "2026-12-06T08:00:00.000Z", JobResult::Completed, std::nullopt),
    };
    std::vector<SerialEntry> serials(4);
    serials[0] = {0x10, SerialState::Burned, "A", "1-1.4", "2026-12-07T23:58:00.000Z", ""};
    serials[1] = {0x11, SerialState::Burned, "A", "1-1.4", "2026-12-08T09:09:00.000Z", ""};
    serials[2] = {0x12, SerialState::Void, "B", "1-1.4", "2026-12-08T10:04:00.000Z", "Compare Error!!"};
    serials[3] = {0x13, SerialState::Taken, "B", "1-1.4", "2026-12-08T10:30:00.000Z", ""};
    const uint64_t now = 1796731200000; // 2026-12-08T12:00:00Z
    const Json summary = Json::parse(LineSummaryJson(records, serials, "2026-12-08", now));
    const Json& stations = summary["stations"];
    ASSERT_EQ(stations.size(), 3u);
    // A: one completed and one failed today (yesterday's job is not today's).
    EXPECT_EQ(stations[0]["completed"], 1);
    EXPECT_EQ(stations[0]["failed"], 1);
    EXPECT_EQ(stations[0]["yield"], 50.0);
    EXPECT_EQ(stations[0]["hours"][0]["hour"], 9);
    EXPECT_EQ(stations[1]["last"]["result"], "declined");
    // C worked on another day: listed with its last job and no counts.
    EXPECT_EQ(stations[2]["completed"], 0);
    EXPECT_EQ(stations[2]["last"]["ended"], "2026-12-06T08:00:00.000Z");
    // Failures by message; a declined question is no failure.
    EXPECT_EQ(summary["failures"], Json::parse(R"([{"count":2,"message":"Compare Error!!","stations":{"A":1,"B":1}}])"));
    // A number taken long ago and never settled is abandoned.
    EXPECT_EQ(summary["serials"]["counts"], Json::parse(R"({"abandoned":1,"burned":2,"taken":0,"void":1})"));
    EXPECT_EQ(summary["serials"]["recent"][0]["number"], "13");

    const std::string found = SerialSearchJson(records, serials, 0x12, now);
    EXPECT_NE(found.find(R"("station":"B")"), std::string::npos) << found;
    EXPECT_NE(found.find(R"("state":"void")"), std::string::npos) << found;
    EXPECT_NE(SerialSearchJson(records, serials, 0x99, now).find(R"("jobs":[],"number":"99","serial":null)"), std::string::npos);
}

TEST(LinePage, ServedReadOnlyFromTheStore)
{
    const fs::path file = fs::temp_directory_path() / ("vane-line-" + std::to_string(getpid()) + ".sqlite");
    std::string error;
    {
        auto writer = SqliteRecordStore::Open(file.string(), true, error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->AddRecord(Job("A", "2026-12-08T09:10:00.000Z", JobResult::Completed, 0x2A), error)) << error;
    }
    const auto before = fs::last_write_time(file);
    auto store = SqliteRecordStore::Open(file.string(), false, error);
    ASSERT_TRUE(store) << error;
    auto web = LineWeb::Start(*store, "127.0.0.1", 0, kToken, error);
    ASSERT_TRUE(web) << error;
    const std::string q = std::string("?token=") + kToken;
    const std::string found = Get(web->Port(), "/search" + q + "&serial=2a");
    EXPECT_EQ(Status(found), 200) << found;
    EXPECT_NE(found.find(R"("station":"A")"), std::string::npos) << found;
    // Only hexadecimal digits reach the search; SQL never sees the request.
    for (const std::string bad : {"2A'%20OR%201=1--", "", "123456789", "-1"})
        EXPECT_EQ(Status(Get(web->Port(), "/search" + q + "&serial=" + bad)), 400) << bad;
    EXPECT_EQ(Status(Get(web->Port(), "/summary" + q)), 200);
    EXPECT_EQ(Status(Get(web->Port(), "/summary")), 401);
    web.reset();
    store.reset();
    EXPECT_EQ(fs::last_write_time(file), before);
    fs::remove(file);
}

} // namespace
