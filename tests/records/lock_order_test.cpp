// Two copies of the program deleting and saving rows that share a table at the same moment: each
// must get through. The copies (records_helper) meet at their first lock of the shared table, so
// that each holds there what it holds before either goes on; a pair that waits on each other is
// killed once its deadline passes, and fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "../exec.h"
#include "records_fixture.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

struct Op {
    const char* name;  // see RunOp in records_helper.cpp
    int code;          // the row it works on
};

struct Pair {
    const char* meet;  // the table both copies lock
    Op a, b;
};

void PrintTo(const Pair& p, std::ostream* os) {
    *os << p.a.name << p.a.code << "_" << p.b.name << p.b.code << "_at_" << p.meet;
}

// Two productions; phases 1 and 3 of production 1, phase 2 of production 2, each with a machine,
// fuel (2 per hour), a raw material, labour and a breakdown (its own code) with fuel 1; two
// repairs with fuel 1. The fuel stock is what those rows leave.
class AtOnce : public kolu::test::FarmData, public ::testing::WithParamInterface<Pair> {
protected:
    void SetUp() override {
        FarmData::SetUp();
        Add("PRODUZIO", {{"CODICE", Code(1)}, {"DATA", MakeDate(2024, 1, 1)}, {"PRODUZIONE", "GRANO"}, {"TERRENO", 2}});
        Add("PRODUZIO", {{"CODICE", Code(2)}, {"DATA", MakeDate(2024, 1, 2)}, {"PRODUZIONE", "AVENA"}, {"TERRENO", 3}});
        double taken = 0;
        for (const auto& [phase, production] : std::map<int, int>{{1, 1}, {2, 2}, {3, 1}}) {
            const int hours = 3 + phase;
            Add("FASI", {{"CODICE", Code(phase)}, {"PRODUZIONE", Code(production)}, {"FASE", "FASE" + std::to_string(phase)},
                         {"DURATA", hours}});
            Add("MACCHINE", {{"FASE", Code(phase)}, {"MACCHINA", "TRATTORE"}});
            Add("MATCONS", {{"FASE", Code(phase)}, {"MATERIALE", "GASOLIO"}, {"QUANTITA", 2}, {"PREZZO", 1.5}});
            Add("MATPRIM", {{"FASE", Code(phase)}, {"MATERIALE", "SEME"}, {"QUANTITA", 1}, {"PREZZO", 2.0}});
            Add("MANOD", {{"FASE", Code(phase)}, {"OPERAIO", "MARIO"}, {"PREZZO", 10.0}});
            Add("GUASTI", {{"CODICE", Code(phase)}, {"FASE", Code(phase)}, {"GUASTO", "CINGHIA"}, {"PREZZO", 50.0}});
            Add("MATGUAS", {{"GUASTO", Code(phase)}, {"MATERIALE", "GASOLIO"}, {"QUANTITA", 1}, {"PREZZO", 1.5}});
            taken += 2 * hours + 1;
        }
        for (int repair : {1, 2}) {
            Add("RIPARAZ", {{"CODICE", Code(repair)}, {"DATA", MakeDate(2024, 5, repair)}, {"GUASTO", "MOTORE"},
                            {"PREZZO", 90.0}});
            Add("RIPGUAS", {{"RIPARAZ", Code(repair)}, {"MATERIALE", "GASOLIO"}, {"QUANTITA", 1}, {"PREZZO", 1.5}});
            taken += 1;
        }
        Add("MAGMACC", {{"MACCHINA", "TRATTORE"}, {"COSTO", 1.0}, {"VALORE", 5000.0}, {"RESIDUO", 1000.0}});
        Add("MAGCONS", {{"MATERIALE", "GASOLIO"}, {"GIACENZA", 1000 - taken}, {"PREZZO", 1.5}, {"SCORTA", 0}});
        Add("MAGPRIM", {{"MATERIALE", "SEME"}, {"GIACENZA", 500.0}, {"PREZZO", 2.0}, {"SCORTA", 0}});
    }

    // A copy of the program on fds 3 (go), 4 and 5 (the meeting) and 1 (its end, read by the test).
    pid_t Spawn(const Op& op, const char* meet, int go, int from, int to, int out) {
        std::vector<std::string> args = {std::string(KOLU_BIN_DIR) + "/records_helper", dir, "atonce", meet, op.name,
                                         std::to_string(op.code)};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(go, 3);
            ::dup2(from, 4);
            ::dup2(to, 5);
            ::dup2(out, 1);
            kolu::test::ExecOrExit(args);
        }
        return pid;
    }

    // Runs the pair; false when it did not end by the deadline (both copies are killed then).
    bool RunPair(const Pair& p, int& statusA, int& statusB) {
        int go[2], ab[2], ba[2], outA[2], outB[2];
        for (int* fds : {go, ab, ba, outA, outB}) EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const pid_t a = Spawn(p.a, p.meet, go[0], ba[0], ab[1], outA[1]);
        const pid_t b = Spawn(p.b, p.meet, go[0], ab[0], ba[1], outB[1]);
        for (int fd : {go[0], ab[0], ab[1], ba[0], ba[1], outA[1], outB[1]}) ::close(fd);
        ::close(go[1]);  // both go at once
        // Each copy's end closes its pipe; a deadline only ends a pair that waits for good.
        std::vector<pollfd> open = {{outA[0], POLLIN, 0}, {outB[0], POLLIN, 0}};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!open.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(open.data(), open.size(), int(left.count())) == 0) break;
            for (size_t i = open.size(); i-- > 0;) {
                if (!open[i].revents) continue;
                char c;
                if (::read(open[i].fd, &c, 1) > 0) continue;
                ::close(open[i].fd);
                open.erase(open.begin() + long(i));
            }
        }
        const bool ended = open.empty();
        for (const pollfd& f : open) ::close(f.fd);
        if (!ended) {
            ::kill(a, SIGKILL);
            ::kill(b, SIGKILL);
        }
        ::waitpid(a, &statusA, 0);
        ::waitpid(b, &statusB, 0);
        return ended;
    }

    static bool Has(const std::string& table, const std::string& field, int code) {
        for (const std::string& t : TextColumn(table, field))
            if (t == Code(code)) return true;
        return false;
    }
    static double FieldOf(const std::string& table, int code, const std::string& field) {
        const std::vector<std::string> codes = TextColumn(table, "CODICE");
        const std::vector<Value> values = Column(table, field);
        for (size_t i = 0; i < codes.size(); ++i)
            if (codes[i] == Code(code)) return values[i].num();
        return -1;
    }

    // What each operation leaves, with what the other may have deleted meanwhile.
    void ExpectDone(const Op& op, const Op& other) {
        const std::string what = std::string(op.name) + " " + std::to_string(op.code);
        const std::string n = op.name;
        const bool phaseGone = !Has("FASI", "CODICE", op.code);
        if (n == "delprod") {
            EXPECT_FALSE(Has("PRODUZIO", "CODICE", op.code)) << what;
            EXPECT_FALSE(Has("FASI", "PRODUZIONE", op.code)) << what;
        } else if (n == "delfase") {
            EXPECT_TRUE(phaseGone) << what;
            EXPECT_FALSE(Has("MATCONS", "FASE", op.code)) << what;
            EXPECT_FALSE(Has("GUASTI", "FASE", op.code)) << what;
        } else if (n == "delguas") {
            EXPECT_FALSE(Has("GUASTI", "CODICE", op.code)) << what;
            EXPECT_FALSE(Has("MATGUAS", "GUASTO", op.code)) << what;
        } else if (n == "delrip") {
            EXPECT_FALSE(Has("RIPARAZ", "CODICE", op.code)) << what;
            EXPECT_FALSE(Has("RIPGUAS", "RIPARAZ", op.code)) << what;
        } else if (n == "delcons") {
            EXPECT_FALSE(Has("MATCONS", "FASE", op.code)) << what;
        } else if (n == "hours" && !phaseGone) {
            EXPECT_EQ(FieldOf("FASI", op.code, "DURATA"), 3 + op.code + 1) << what;
        } else if (n == "hectares") {
            EXPECT_EQ(FieldOf("PRODUZIO", op.code, "TERRENO"), op.code + 2) << what;
        } else if (n == "addfase") {
            EXPECT_EQ(TextColumn("FASI", "FASE").size(), 4u - (std::string(other.name) == "delprod" ? 2 : 0)) << what;
        } else if (n == "addcons" || n == "addguas") {
            EXPECT_TRUE(Has(n == "addcons" ? "MATCONS" : "GUASTI", "FASE", op.code)) << what;
        } else if (n == "price") {
            EXPECT_EQ(Stock("MAGCONS", "GASOLIO", "PREZZO"), 2.5) << what;
        }
    }

    // The fuel stock is 1000 less what the rows still present hold (usage at its phase's hours),
    // less a plain movement: no delete is left half done and nothing is given back twice.
    void ExpectStockMatchesTheRows(bool lMoved) {
        std::map<std::string, double> hours;
        const std::vector<std::string> phases = TextColumn("FASI", "CODICE");
        const std::vector<Value> durations = Column("FASI", "DURATA");
        for (size_t i = 0; i < phases.size(); ++i) hours[phases[i]] = durations[i].num();
        double held = lMoved ? 1 : 0;
        const std::vector<std::string> usedIn = TextColumn("MATCONS", "FASE");
        const std::vector<Value> quantities = Column("MATCONS", "QUANTITA");
        for (size_t i = 0; i < usedIn.size(); ++i) {
            EXPECT_TRUE(hours.count(usedIn[i])) << "fuel left for phase " << usedIn[i];
            held += quantities[i].num() * hours[usedIn[i]];
        }
        for (const char* table : {"MATGUAS", "RIPGUAS"})
            for (const Value& q : Column(table, "QUANTITA")) held += q.num();
        EXPECT_EQ(Stock("MAGCONS", "GASOLIO"), 1000 - held);
    }
};

}  // namespace

TEST_P(AtOnce, BothCopiesGetThrough) {
    const Pair& p = GetParam();
    int statusA = -1, statusB = -1;
    ASSERT_TRUE(RunPair(p, statusA, statusB)) << "the two copies waited on each other";
    EXPECT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0) << p.a.name << " status " << statusA;
    EXPECT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0) << p.b.name << " status " << statusB;
    ExpectDone(p.a, p.b);
    ExpectDone(p.b, p.a);
    ExpectStockMatchesTheRows(std::string(p.a.name) == "stock" || std::string(p.b.name) == "stock");
}

// Every delete against every delete or save that locks a table it locks, on other rows.
INSTANTIATE_TEST_SUITE_P(
    Copies, AtOnce,
    ::testing::Values(Pair{"PRODUZIO", {"delprod", 1}, {"delprod", 2}},
                      Pair{"FASI", {"delfase", 1}, {"delprod", 2}},
                      Pair{"FASI", {"delfase", 1}, {"delfase", 2}},
                      Pair{"FASI", {"delfase", 1}, {"delfase", 3}},
                      Pair{"GUASTI", {"delprod", 1}, {"delguas", 2}},
                      Pair{"GUASTI", {"delguas", 1}, {"delguas", 2}},
                      Pair{"GUASTI", {"delfase", 1}, {"delguas", 2}},
                      Pair{"RIPARAZ", {"delrip", 1}, {"delrip", 2}},
                      Pair{"MATCONS", {"delcons", 1}, {"delfase", 2}},
                      Pair{"PRODUZIO", {"delprod", 1}, {"hectares", 2}},
                      Pair{"PRODUZIO", {"delprod", 1}, {"addfase", 2}},
                      Pair{"FASI", {"delprod", 1}, {"hours", 2}},
                      Pair{"FASI", {"delfase", 1}, {"hours", 3}},
                      Pair{"MATCONS", {"delfase", 1}, {"addcons", 2}},
                      Pair{"GUASTI", {"delfase", 1}, {"addguas", 2}},
                      Pair{"MAGCONS", {"delrip", 1}, {"stock", 0}},
                      Pair{"MAGCONS", {"delprod", 1}, {"price", 0}}),
    [](const ::testing::TestParamInfo<Pair>& info) {
        const Pair& p = info.param;
        return std::string(p.a.name) + std::to_string(p.a.code) + "_" + p.b.name + std::to_string(p.b.code);
    });
