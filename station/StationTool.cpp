// The `station` tool: sets up and drives a station stand-in directory from the command line, while
// a program may hold the tag library connected to it. Names and values are UTF-8.
//
// To add a command, write a handler `int run(const Args&)` and add a row to kCommands; argument
// counts, options and the usage text come from that row.
#include <charconv>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "station/StationStore.h"

namespace {

using namespace bl::station;

constexpr int kExitFailure = 1;  // the station refused or lacks what was asked
constexpr int kExitUsage = 2;    // the command line is wrong

constexpr const char* kDemoDsn = "CC_Demo_26_12_17_09_00_00";
constexpr const char* kDemoTags[] = {"Pump1_Fault", "Tank_Level_Alarm", "Motor2_Overheat", "Насос3_Авария"};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Args {
    std::vector<std::string> positional;         // after the command word; [0] is DIR
    std::map<std::string, std::string> options;  // "--name" -> value ("" for a flag)

    const std::string& dir() const { return positional.at(0); }
    bool has(const std::string& option) const { return options.count(option) != 0; }
    std::string option(const std::string& name, const std::string& fallback) const {
        const auto it = options.find(name);
        return it == options.end() ? fallback : it->second;
    }
};

struct Option {
    std::string_view name;  // with the leading "--"
    bool takesValue;
};

struct Command {
    std::string_view name;
    std::string_view synopsis;  // the arguments after the command word, for the usage text
    std::string_view summary;
    std::size_t minArgs;
    std::size_t maxArgs;
    std::vector<Option> options;
    int (*run)(const Args&);
};

// --- handlers

std::int32_t parseCode(const std::string& text) {
    std::int32_t code = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (ec != std::errc() || ptr != text.data() + text.size())
        throw UsageError("bad code '" + text + "' (expected a 32-bit integer)");
    return code;
}

int runInit(const Args& a) {
    StationStore::init(a.dir(), a.option("--dsn", kDefaultDsn));
    return 0;
}

int runSetTag(const Args& a) {
    const std::string& name = a.positional[1];
    const std::string& text = a.positional[2];
    if (name.empty())
        throw UsageError("a tag needs a name");
    TagValue value;
    if (a.has("--text")) {
        value = text;
    } else {
        const auto number = parseNumber(text);
        if (!number)
            throw UsageError("bad value '" + text +
                             "' (expected an integer or a real number; --text stores text)");
        value = std::visit([](auto n) { return TagValue(n); }, *number);
    }
    StationStore::open(a.dir()).setTag(name, value);
    return 0;
}

int runGetTag(const Args& a) {
    const std::string& name = a.positional[1];
    const auto value = StationStore::open(a.dir()).getTag(name);
    if (!value)
        throw std::runtime_error("no tag '" + name + "' in station " + a.dir());
    std::cout << textOf(*value) << '\n';
    return 0;
}

int runStatus(const Args& a) {
    const std::string& word = a.positional[1];
    if (word != "running" && word != "shutdown")
        throw UsageError("bad status '" + word + "' (expected running or shutdown)");
    StationStore::open(a.dir()).setStatus(word == "shutdown" ? ProjectState::Shutdown
                                                             : ProjectState::Running);
    return 0;
}

int runFailConnect(const Args& a) {
    const std::int32_t code = parseCode(a.positional[1]);
    StationStore::open(a.dir()).setFailConnect(code);
    return 0;
}

int runDemo(const Args& a) {
    StationStore store = StationStore::init(a.dir(), kDemoDsn);
    for (const char* name : kDemoTags) store.setTag(name, std::int64_t{0});
    return 0;
}

const std::vector<Command> kCommands = {
    {"init",
     "DIR [--dsn NAME]",
     "create the station DIR (re-init keeps tags, resets status, dsn and fail-connect); dsn CC_Station by "
     "default",
     1,
     1,
     {{"--dsn", true}},
     runInit},
    {"set-tag",
     "DIR NAME VALUE [--text]",
     "set a tag to an integer or real VALUE (--text: store VALUE as text)",
     3,
     3,
     {{"--text", false}},
     runSetTag},
    {"get-tag", "DIR NAME", "print a tag's value; fails for an unknown tag", 2, 2, {}, runGetTag},
    {"status",
     "DIR running|shutdown",
     "set the project status that ProjectStatus reports",
     2,
     2,
     {},
     runStatus},
    {"fail-connect", "DIR CODE", "make WinCC_Connect return CODE (0 clears)", 2, 2, {}, runFailConnect},
    {"demo", "DIR", "init DIR with dsn CC_Demo_26_12_17_09_00_00 and four tags at 0", 1, 1, {}, runDemo},
};

// --- command line

void printUsage(std::ostream& out) {
    out << "usage: station COMMAND DIR [ARGUMENTS]\n"
           "Drives a station stand-in: the directory DIR, whose state lives in DIR/station.db.\n"
           "Names and values are UTF-8.\n\n"
           "commands:\n";
    for (const Command& c : kCommands)
        out << "  " << c.name << ' ' << c.synopsis << "\n      " << c.summary << '\n';
}

const Command* findCommand(std::string_view name) {
    for (const Command& c : kCommands)
        if (c.name == name)
            return &c;
    return nullptr;
}

Args parseArgs(const Command& command, int argc, char** argv) {
    Args args;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.size() <= 2 || word.compare(0, 2, "--") != 0) {
            args.positional.push_back(word);
            continue;
        }
        const Option* option = nullptr;
        for (const Option& o : command.options)
            if (o.name == word)
                option = &o;
        if (!option)
            throw UsageError("unknown option " + word + " for " + std::string(command.name));
        std::string value;
        if (option->takesValue) {
            if (++i >= argc)
                throw UsageError("option " + word + " needs a value");
            value = argv[i];
        }
        args.options[word] = value;
    }
    const std::string usage =
        "usage: station " + std::string(command.name) + ' ' + std::string(command.synopsis);
    if (args.positional.size() < command.minArgs)
        throw UsageError("missing arguments; " + usage);
    if (args.positional.size() > command.maxArgs)
        throw UsageError("too many arguments; " + usage);
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printUsage(std::cerr);
        return kExitUsage;
    }
    const std::string_view word = argv[1];
    if (word == "--help" || word == "-h" || word == "help") {
        printUsage(std::cout);
        return 0;
    }
    try {
        const Command* command = findCommand(word);
        if (!command)
            throw UsageError("unknown command '" + std::string(word) + "' (see station --help)");
        return command->run(parseArgs(*command, argc, argv));
    } catch (const UsageError& e) {
        std::cerr << "station: " << e.what() << '\n';
        return kExitUsage;
    } catch (const std::invalid_argument& e) {
        std::cerr << "station: " << e.what() << '\n';
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "station: " << e.what() << '\n';
        return kExitFailure;
    }
}
