// vane-upgrade's command line: what runs, and every wrong usage as exit code 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "programs/vane_upgrade/cli/options.h"
#include "programs/vane_upgrade/cli/record_store_access.h"

namespace fs = std::filesystem;

namespace {

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("vane-options-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "Data");
        previous_ = fs::current_path();
        fs::current_path(dir_);
        Write("Data/Vane_TX_V1030.fir", 1000);
        Write("image.fir", 1000);
        Write("data.bin", 300);
        std::ofstream("serial.txt") << "1A2B\n";
    }
    void TearDown() override
    {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    static void Write(const std::string& path, size_t bytes) { std::ofstream(path, std::ios::binary) << std::string(bytes, 'x'); }

    ParsedCommandLine Parse(std::initializer_list<const char*> args)
    {
        std::vector<const char*> argv{"vane-upgrade"};
        argv.insert(argv.end(), args);
        return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    }
    void ExpectUsage(std::initializer_list<const char*> args, const std::string& says)
    {
        const ParsedCommandLine p = Parse(args);
        std::string shown;
        for (const char* a : args) shown += std::string(a) + " ";
        EXPECT_FALSE(p.run) << shown;
        EXPECT_EQ(p.exitCode, kExitUsage) << shown;
        EXPECT_NE(p.message.find(says), std::string::npos) << shown << "-> " << p.message;
        EXPECT_EQ(p.message.find('\n'), std::string::npos) << "one line: " << p.message;
    }

    fs::path dir_, previous_;
};

TEST_F(CommandLine, CommandsAndTheirValues)
{
    ParsedCommandLine p = Parse({"--emulate", "upgrade"});
    ASSERT_TRUE(p.run) << p.message;
    EXPECT_EQ(p.options.command, Command::Upgrade);
    EXPECT_TRUE(p.options.emulate);
    EXPECT_TRUE(p.options.image.empty());

    // Options of the program may stand after the subcommand too.
    p = Parse({"upgrade", "image.fir", "--data", "data.bin@1F00", "--serial-offset", "12345", "--serial-number", "abCD", "--yes"});
    ASSERT_TRUE(p.run) << p.message;
    EXPECT_EQ(p.options.image, "image.fir");
    ASSERT_TRUE(p.options.data);
    EXPECT_EQ(p.options.data->path, "data.bin");
    EXPECT_EQ(p.options.data->start, 0x1F00u);
    EXPECT_TRUE(p.options.series);
    EXPECT_EQ(p.options.seriesOffset, 0x12345u);
    EXPECT_EQ(p.options.seriesNumber, 0xABCDu);
    EXPECT_EQ(p.options.questions, QuestionPolicy::Yes);

    p = Parse({"upgrade", "--serial-offset", "3F000", "--serial-file", "serial.txt", "--device", "1-1.4"});
    ASSERT_TRUE(p.run) << p.message;
    EXPECT_EQ(p.options.seriesNumber, 0x1A2Bu);
    EXPECT_EQ(p.options.device, "1-1.4");

    // With a store and no number of its own, the store hands the number out.
    p = Parse({"--records", "db.sqlite", "upgrade", "--serial-offset", "3F000"});
    ASSERT_TRUE(p.run) << p.message;
    EXPECT_TRUE(p.options.series && p.options.serialFromStore);
    p = Parse({"--records", "db.sqlite", "upgrade", "--serial-offset", "3F000", "--serial-number", "5"});
    ASSERT_TRUE(p.run) << p.message;
    EXPECT_FALSE(p.options.serialFromStore);
    EXPECT_EQ(p.options.seriesNumber, 5u);

    p = Parse({"dump", "10000", "out.bin", "--no"});
    ASSERT_TRUE(p.run) << p.message;
    EXPECT_EQ(p.options.dumpBytes, 10000u);
    EXPECT_EQ(p.options.questions, QuestionPolicy::No);

    p = Parse({"--emulate", "--emulate-flash", "f.bin", "--emulate-state", "flash", "--emulate-fault", "fail:3",
               "--emulate-fault", "status:0x2", "sram", "image.fir"});
    ASSERT_TRUE(p.run) << p.message;
    EXPECT_TRUE(p.options.emulateFlashState);
    ASSERT_EQ(p.options.faults.size(), 2u);
    EXPECT_EQ(p.options.faults[1].kind, FaultOption::Kind::Status);
    EXPECT_EQ(p.options.faults[1].value, 2u);

    // Several targets: the hub implies --emulate; a fault may name its target.
    p = Parse({"--emulate-targets", "3", "--emulate-fault", "fail:20@2", "--emulate-fault", "busy:4", "--emulate-flash-dir",
               "flash", "upgrade", "--watch", "--count", "3", "--emulate-arrive-every", "200"});
    ASSERT_TRUE(p.run) << p.message;
    EXPECT_TRUE(p.options.emulate);
    EXPECT_TRUE(p.options.watch);
    EXPECT_EQ(p.options.count, 3u);
    EXPECT_EQ(p.options.arriveEveryMs, 200u);
    ASSERT_EQ(p.options.faults.size(), 2u);
    EXPECT_EQ(p.options.faults[0].target, 2u);
    EXPECT_EQ(p.options.faults[0].value, 20u);
    EXPECT_EQ(p.options.arguments.front(), "--emulate-targets");
    EXPECT_EQ(p.options.arguments.size(), 14u);
    p = Parse({"--emulate-targets", "2", "--emulate-fault", "fail:3@1", "--emulate-fault", "fail:5@2", "version", "--all"});
    ASSERT_TRUE(p.run) << p.message;
    EXPECT_TRUE(p.options.all);

    for (const char* command : {"version", "read-id", "list"}) EXPECT_TRUE(Parse({command}).run) << command;
    const ParsedCommandLine help = Parse({"--help"});
    EXPECT_FALSE(help.run);
    EXPECT_EQ(help.exitCode, kExitSuccess);
    EXPECT_NE(help.message.find("upgrade"), std::string::npos);
}

TEST_F(CommandLine, WrongUsageIsExitTwo)
{
    ExpectUsage({}, "subcommand");
    ExpectUsage({"upgrade", "--frobnicate"}, "frobnicate");
    ExpectUsage({"flash-everything"}, "unknown command flash-everything");
    ExpectUsage({"upgrade", "missing.fir"}, "missing.fir");
    ExpectUsage({"sram", "missing.fir"}, "missing.fir");
    ExpectUsage({"sram"}, "IMAGE");
    ExpectUsage({"upgrade", "--data", "missing.bin@10000"}, "missing.bin");
    ExpectUsage({"dump", "12ab", "out.bin"}, "decimal");
    ExpectUsage({"dump", "-1", "out.bin"}, "decimal");
    ExpectUsage({"dump", "99999999999", "out.bin"}, "decimal");
    ExpectUsage({"dump", "100"}, "FILE");
    ExpectUsage({"upgrade", "--serial-offset", "0x100", "--serial-number", "1"}, "hexadecimal");
    ExpectUsage({"upgrade", "--serial-offset", "100", "--serial-number", "12G4"}, "hexadecimal");
    ExpectUsage({"upgrade", "--serial-offset", "100", "--serial-number", "123456789"}, "hexadecimal");
    ExpectUsage({"upgrade", "--serial-number", "1"}, "--serial-offset");
    ExpectUsage({"upgrade", "--serial-offset", "1"}, "--serial-number");
    ExpectUsage({"upgrade", "--serial-offset", "1", "--serial-number", "1", "--serial-file", "serial.txt"}, "one of them");
    ExpectUsage({"upgrade", "--serial-offset", "1", "--serial-file", "missing.txt"}, "missing.txt");
    // Empty values are no values.
    ExpectUsage({"upgrade", "--serial-offset", "", "--serial-number", "1"}, "--serial-offset is empty");
    ExpectUsage({"--records", "db.sqlite", "upgrade", "--serial-offset", "3F000", "--serial-number", ""}, "--serial-number is empty");
    ExpectUsage({"--records", "db.sqlite", "upgrade", "--serial-offset", "3F000", "--serial-file", ""}, "--serial-file is empty");
    // The number's 4 bytes never land on an image of the same run: the
    // 1000-byte image ends at 3E7, data.bin@1F00 covers 1F00 to 202B.
    ExpectUsage({"upgrade", "image.fir", "--serial-offset", "3E5", "--serial-number", "1"}, "overwrite the code image");
    ExpectUsage({"upgrade", "--serial-offset", "0", "--serial-file", "serial.txt"}, "overwrite the code image");
    ExpectUsage({"upgrade", "image.fir", "--data", "data.bin@1F00", "--serial-offset", "1EFD", "--serial-number", "1"},
                "overwrite the data image (flash 1F00 to 202B)");
    ExpectUsage({"upgrade", "image.fir", "--data", "data.bin@1F00", "--serial-offset", "202B", "--serial-number", "1"},
                "overwrite the data image");
    for (const char* beside : {"3E8", "1EFC", "202C"})
        EXPECT_TRUE(Parse({"upgrade", "image.fir", "--data", "data.bin@1F00", "--serial-offset", beside, "--serial-number", "1"}).run)
            << beside;
    // ... and fit in the flash, within one 64 KiB block.
    ExpectUsage({"--emulate", "upgrade", "--serial-offset", "400000", "--serial-number", "1"}, "emulated flash (400000 bytes)");
    EXPECT_TRUE(Parse({"--emulate", "upgrade", "--serial-offset", "3FFFFC", "--serial-number", "1"}).run);
    ExpectUsage({"upgrade", "--serial-offset", "1000000", "--serial-number", "1"}, "largest flash");
    EXPECT_TRUE(Parse({"upgrade", "--serial-offset", "FFFFFC", "--serial-number", "1"}).run);
    ExpectUsage({"upgrade", "--serial-offset", "3FFFD", "--serial-number", "1"}, "one 64 KiB block");
    ExpectUsage({"upgrade", "--data", "data.bin@10080"}, "multiple of 256");
    ExpectUsage({"upgrade", "--data", "data.bin@380"}, "multiple of 256");
    ExpectUsage({"upgrade", "--data", "data.bin@300G"}, "FILE@HEX");
    ExpectUsage({"upgrade", "--data", "data.bin"}, "FILE@HEX");
    // The 1000-byte image fills flash pages 0 to 3 (up to 0x400).
    ExpectUsage({"upgrade", "image.fir", "--data", "data.bin@300"}, "inside the code image");
    EXPECT_TRUE(Parse({"upgrade", "image.fir", "--data", "data.bin@400"}).run);
    ExpectUsage({"version", "--data", "data.bin@10000"}, "--data");
    ExpectUsage({"--yes", "--no", "version"}, "exclude");
    ExpectUsage({"--emulate-flash", "f.bin", "version"}, "need --emulate");
    ExpectUsage({"--emulate-state", "flash", "version"}, "--emulate");
    ExpectUsage({"--emulate", "--emulate-state", "sleeping", "version"}, "sleeping");
    ExpectUsage({"--emulate", "--emulate-fault", "explode:1", "version"}, "explode:1");
    ExpectUsage({"--emulate", "--emulate-fault", "fail:0", "version"}, "fail:0");
    ExpectUsage({"--emulate", "--emulate-fault", "status:256", "version"}, "status:256");
    ExpectUsage({"--emulate", "--emulate-fault", "fail:2", "--emulate-fault", "fail:3", "version"}, "already");
    ExpectUsage({"--emulate", "--device", "1-1", "version"}, "--device");
    ExpectUsage({"--device", "sda", "version"}, "sda");
    ExpectUsage({"upgrade", "--all", "--watch"}, "exclude");
    ExpectUsage({"dump", "100", "f.bin", "--all"}, "--all");
    ExpectUsage({"upgrade", "--count", "3"}, "--count needs --watch");
    ExpectUsage({"--device", "1-1", "upgrade", "--all"}, "--device");
    ExpectUsage({"--emulate-targets", "2", "upgrade"}, "--all or --watch");
    ExpectUsage({"--emulate-targets", "0", "upgrade", "--all"}, "--emulate-targets");
    ExpectUsage({"--emulate-targets", "2", "--emulate-flash", "f.bin", "upgrade", "--all"}, "--emulate-flash-dir");
    ExpectUsage({"--emulate", "--emulate-flash-dir", "d", "upgrade", "--all"}, "--emulate-targets");
    ExpectUsage({"--emulate-targets", "2", "--emulate-arrive-every", "200", "upgrade", "--all"}, "--watch");
    ExpectUsage({"--emulate-targets", "2", "--emulate-fault", "fail:3@3", "upgrade", "--all"}, "no emulated target 3");
    ExpectUsage({"--emulate", "--emulate-fault", "fail:3@1", "upgrade"}, "no emulated target 1");
    ExpectUsage({"--emulate-targets", "2", "--emulate-fault", "fail:3@1", "--emulate-fault", "fail:4", "upgrade", "--all"},
                "already");
    ExpectUsage({"--emulate-targets", "2", "--emulate-fault", "fail:3@0", "upgrade", "--all"}, "fail:3@0");
    ExpectUsage({"upgrade", "--all", "--serial-offset", "100", "--serial-number", "1"}, "same number");
    ExpectUsage({"records"}, "--records");
    ExpectUsage({"--records", "db.sqlite", "serial-next", "0x10"}, "hexadecimal");
    ExpectUsage({"--records", "postgresql://vane:secret@station/line?colour=blue", "records"}, "colour");
    // However a URI is malformed or misplaced, the message keeps its password out.
    for (std::vector<const char*> words : std::vector<std::vector<const char*>>{
             {"--records", "postgresql://vane:secret@station/line?colour=blue", "records"},
             {"--records", "postgresql://station/line?PASSWORD=secret", "records"},
             {"--records", "postgresql://station/line?password=secret%zz", "records"},
             {"--records", "postgresql://vane:secret%zz@station/line", "records"},
             {"--records", "postgresql://station/line?password=secret=x", "records"},
             {"--records", "postgresql://vane:secret@[::1/line", "records"},
             {"--records", "PostgreSQL://vane:secret@station/line", "records"},
             {"records", "postgresql://vane:secret@station/line"},
             {"postgresql://vane:secret@station/line", "records"},
             {"--records=postgresql://vane:secret@station/line", "records", "--frobnicate"},
         }) {
        words.insert(words.begin(), "vane-upgrade");
        const ParsedCommandLine p = ParseCommandLine(static_cast<int>(words.size()), words.data());
        EXPECT_EQ(p.exitCode, kExitUsage) << words[1] << " " << words[2];
        EXPECT_EQ(p.message.find("secret"), std::string::npos) << "a password in a message: " << p.message;
    }
    EXPECT_EQ(StoreShownName("postgresql://vane:secret@dbserver:5433/line"), "postgresql://dbserver:5433/line");
    EXPECT_EQ(StoreShownName("postgres://vane:p@secret@db1,db2:5433/line"), "postgres://***@db1,db2:5433/line");
    EXPECT_EQ(StoreShownName("postgresql:///line?host=/run/pg&user=vane&pass%77ord=secret"), "postgresql:///line?host=/run/pg");
    ExpectUsage({"--station", "", "--records", "db.sqlite", "records"}, "--station");
    ExpectUsage({"--station", "bench\x1b[2J", "--records", "db.sqlite", "records"}, "control characters");
    ExpectUsage({"--station", "bench\n3", "--emulate", "upgrade"}, "control characters");
    ExpectUsage({"--station", "bench\xff", "--emulate", "upgrade"}, "UTF-8");
    ExpectUsage({"--station", std::string(65, 'b').c_str(), "--emulate", "upgrade"}, "64");
    EXPECT_TRUE(Parse({"--station", "Pr\xc3\xbc""fplatz 3", "--emulate", "upgrade"}).run);
    ExpectUsage({"--records", "mysql://station/line", "records"}, "postgresql://");
    ExpectUsage({"--records", "no-such-folder/db.sqlite", "records"}, "no-such-folder");
    ExpectUsage({"--records", "Data", "records"}, "folder");
    ExpectUsage({"--records", "db.sqlite", "records", "--csv", "--json"}, "exclude");
    // The pages: where, with which token, and only beside a station.
    ExpectUsage({"upgrade", "--serve", "8080"}, "--watch or --all");
    ExpectUsage({"upgrade", "--all", "--serve", "65536"}, "[ADDRESS:]PORT");
    ExpectUsage({"upgrade", "--all", "--serve", "station.local:8080"}, "[ADDRESS:]PORT");
    ExpectUsage({"upgrade", "--all", "--serve", "1.2.3.4:"}, "[ADDRESS:]PORT");
    ExpectUsage({"upgrade", "--all", "--serve", "::1:80"}, "[ADDRESS:]PORT");
    ExpectUsage({"--serve-token", "0123456789abcdef", "upgrade", "--all"}, "--serve-token needs --serve");
    ExpectUsage({"--serve-token", "short", "upgrade", "--all", "--serve", "80"}, "16 to 128");
    ExpectUsage({"--serve-token", "0123456789abcdef&x", "upgrade", "--all", "--serve", "80"}, "16 to 128");
    ExpectUsage({"serve", "8080"}, "--records");
    ExpectUsage({"--slots", "slots.txt", "upgrade"}, "--watch and --all");
    ExpectUsage({"slots"}, "subcommand");
    ParsedCommandLine p = Parse({"upgrade", "--all", "--serve", "8080"});
    ASSERT_TRUE(p.run) << p.message;
    EXPECT_EQ(p.options.serveAddress, "127.0.0.1");
    EXPECT_EQ(p.options.servePort, 8080);
    p = Parse({"--records", "db.sqlite", "serve", "[::]:0"});
    ASSERT_TRUE(p.run) << p.message;
    EXPECT_EQ(p.options.command, Command::Serve);
    EXPECT_EQ(p.options.serveAddress, "::");
}

TEST_F(CommandLine, UsedUpSerialFileIsRefusedAsTheStoreRefuses)
{
    std::ofstream("serial.txt") << "100000000\n";
    const ParsedCommandLine p = Parse({"upgrade", "--serial-offset", "3F000", "--serial-file", "serial.txt"});
    EXPECT_FALSE(p.run);
    EXPECT_EQ(p.exitCode, kExitFailure) << "no usage mistake: the numbers are used up";
    EXPECT_NE(p.message.find("every series number up to FFFFFFFF was handed out"), std::string::npos) << p.message;
}

TEST_F(CommandLine, MissingDefaultImageSaysWhatToDo)
{
    fs::remove_all("Data");
    ExpectUsage({"--emulate", "upgrade"}, "make_demo_images Data");
    ExpectUsage({"upgrade"}, "Vane_TX_V1030.fir");
}

TEST(CommandLinePieces, HexFieldsCountsAndFaults)
{
    EXPECT_EQ(ParseHexField("FFFFFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(ParseHexField("0"), 0u);
    for (const char* bad : {"", "0x1", "+1", "1 ", "123456789"}) EXPECT_FALSE(ParseHexField(bad)) << bad;
    EXPECT_EQ(ParseByteCount("0"), 0u);
    EXPECT_EQ(ParseByteCount("2147483647"), 2147483647u);
    EXPECT_FALSE(ParseByteCount("2147483648"));
    EXPECT_FALSE(ParseByteCount("1e3"));
    const auto spec = ParseDataOption("dir@x/file.bin@10000");
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->path, "dir@x/file.bin");
    EXPECT_EQ(spec->start, 0x10000u);
    EXPECT_FALSE(ParseDataOption("@100"));
    EXPECT_EQ(ParseFaultOption("leave:12")->kind, FaultOption::Kind::Leave);
    EXPECT_EQ(ParseFaultOption("busy:7")->value, 7u);
    EXPECT_EQ(ParseFaultOption("status:0")->value, 0u);
    EXPECT_FALSE(ParseFaultOption("flip"));
    EXPECT_FALSE(ParseFaultOption("flip:"));
    EXPECT_TRUE(DataOverlapsCode(0xFF00, 0x10000));
    EXPECT_FALSE(DataOverlapsCode(0x10000, 0x10000));
    EXPECT_FALSE(DataOverlapsCode(0, 0));
    EXPECT_TRUE(SeriesOverlapsImage(0xFFFFFFFF, 0xFFFFFFF0, 0x10)) << "no wrap at the top of the range";
    EXPECT_FALSE(SeriesOverlapsImage(0, 0, 0));
}

} // namespace
