/*
 * Checks the stopwatch WTimer through its two stamps, its two elapsed readings and its text. A
 * table of fixed start and stop stamps feeds two tests: one compares seconds and text, the other
 * repeats the text under a locale with a decimal comma. Because the stamps are public, the tests
 * set them directly instead of waiting for time to pass. The running and the stopped reading
 * exclude each other: the one that does not apply is -1.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

#include "core/Timer.h"
#include "tests/TestUtil.h"

namespace {

// Short, for the table below.
platform::LocalTime Stamp(int year, int month, int day, int hour, int minute, int second, int ms) {
    return testutil::MakeLocalTime(year, month, day, hour, minute, second, ms);
}

// seconds is the expected difference of the two stamps, and text is what ToString must make of it.
struct StampCase {
    const char* name;
    platform::LocalTime start, stop;
    double seconds;
    const char* text;
};

// The number of decimals shrinks as the time grows: three up to 1 s, two up to 10 s, one up to 100
// s, none above. The limits belong to the finer side, so 10 s gives "10.00" and 100.4 s gives
// "100". The choice is made before rounding: 99.96 is below 100, keeps one decimal and becomes
// "100.0".
const StampCase kCases[] = {
    {"half a second", Stamp(2024, 3, 7, 21, 5, 3, 0), Stamp(2024, 3, 7, 21, 5, 3, 500), 0.5, "0.500 seconds"},
    {"nothing", Stamp(2024, 3, 7, 21, 5, 3, 0), Stamp(2024, 3, 7, 21, 5, 3, 0), 0, "0.000 seconds"},
    {"one millisecond", Stamp(2024, 3, 7, 21, 5, 3, 999), Stamp(2024, 3, 7, 21, 5, 4, 0), 0.001, "0.001 seconds"},
    {"exactly one second", Stamp(2024, 3, 7, 21, 5, 3, 250), Stamp(2024, 3, 7, 21, 5, 4, 250), 1, "1.000 seconds"},
    {"1.25 s", Stamp(2024, 3, 7, 21, 5, 3, 0), Stamp(2024, 3, 7, 21, 5, 4, 250), 1.25, "1.25 seconds"},
    {"exactly ten seconds", Stamp(2024, 3, 7, 21, 5, 3, 0), Stamp(2024, 3, 7, 21, 5, 13, 0), 10, "10.00 seconds"},
    {"12.34 s", Stamp(2024, 3, 7, 21, 5, 3, 0), Stamp(2024, 3, 7, 21, 5, 15, 340), 12.34, "12.3 seconds"},
    {"99.96 s rounds up", Stamp(2024, 3, 7, 21, 5, 0, 0), Stamp(2024, 3, 7, 21, 6, 39, 960), 99.96, "100.0 seconds"},
    {"exactly 100 s", Stamp(2024, 3, 7, 21, 5, 0, 0), Stamp(2024, 3, 7, 21, 6, 40, 0), 100, "100.0 seconds"},
    {"100.4 s", Stamp(2024, 3, 7, 21, 5, 0, 0), Stamp(2024, 3, 7, 21, 6, 40, 400), 100.4, "100 seconds"},
    {"3725 s", Stamp(2024, 3, 7, 21, 0, 0, 0), Stamp(2024, 3, 7, 22, 2, 5, 0), 3725, "3725 seconds"},
    {"across midnight", Stamp(2023, 12, 31, 23, 59, 59, 500), Stamp(2024, 1, 1, 0, 0, 0, 0), 0.5, "0.500 seconds"},
    {"end of a 30-day month", Stamp(2024, 4, 30, 23, 59, 59, 0), Stamp(2024, 5, 1, 0, 0, 1, 0), 2, "2.00 seconds"},
    {"February of a common year", Stamp(2023, 2, 28, 23, 59, 58, 0), Stamp(2023, 3, 1, 0, 0, 0, 0), 2,
     "2.00 seconds"},
    {"February of a leap year", Stamp(2024, 2, 28, 23, 59, 58, 0), Stamp(2024, 3, 1, 0, 0, 0, 0), 86402,
     "86402 seconds"},
    {"century year without leap day", Stamp(2100, 2, 28, 23, 59, 58, 0), Stamp(2100, 3, 1, 0, 0, 0, 0), 2,
     "2.00 seconds"},
    {"a whole year", Stamp(2023, 6, 1, 12, 0, 0, 0), Stamp(2024, 6, 1, 12, 0, 0, 0), 366.0 * 86400,
     "31622400 seconds"},
};

}  // namespace

TEST(Timer, TextOfFixedStamps) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WTimer t;
        t.StartStamp = c.start;
        t.StopStamp = c.stop;
        // Fractions such as 12.34 have no exact binary form, so this comparison allows for the
        // last bits.
        EXPECT_DOUBLE_EQ(t.ElapsedStopped(), c.seconds);
        EXPECT_EQ(t.ElapsedRunning(), -1);
        EXPECT_EQ(t.ToString(), c.text);
    }
}

TEST(Timer, NeverStartedReadsZero) {
    WTimer t;
    // -1 means "not running", while the text of an unused timer is still that of zero seconds.
    EXPECT_EQ(t.ElapsedRunning(), -1);
    EXPECT_EQ(t.ToString(), "0.000 seconds");
}

// While running the reading counts from the start to now; Stop fixes the end,
// and from then on the reading is the time between the two stamps.
TEST(Timer, RunningCountsToNowAndStopFixesTheEnd) {
    WTimer t;
    t.Start();
    EXPECT_EQ(t.ElapsedStopped(), -1);
    EXPECT_GE(t.ElapsedRunning(), 0);
    EXPECT_LT(t.ElapsedRunning(), 60) << "Start takes the current time";

    // Both stamps move to 2000 while the timer runs. A reading that wrongly used the stop stamp
    // would be zero, whereas counting to now gives more than 20 years.
    t.StartStamp = Stamp(2000, 1, 1, 0, 0, 0, 0);
    t.StopStamp = t.StartStamp;
    EXPECT_GT(t.ElapsedRunning(), 20.0 * 86400 * 365);
    EXPECT_NE(t.ToString(), "0.000 seconds");
    EXPECT_EQ(t.ToString().find('.'), std::string::npos);

    t.Stop();
    EXPECT_EQ(t.ElapsedRunning(), -1);
    EXPECT_GT(t.ElapsedStopped(), 20.0 * 86400 * 365) << "Stop takes the current time";
    // Stop has set its own stamp, so it is replaced to get a known span of 1.5 s.
    t.StopStamp = Stamp(2000, 1, 1, 0, 0, 1, 500);
    EXPECT_EQ(t.ToString(), "1.50 seconds") << "a stopped watch no longer reads the clock";

    t.Start();
    EXPECT_EQ(t.ElapsedStopped(), -1);
    EXPECT_LT(t.ElapsedRunning(), 60) << "a second Start counts from its own time";
}

namespace {

struct CommaDecimals : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits: a stream using this locale would print 3725 as "3.725", which the
    // whole-second cases of the table would reveal.
    std::string do_grouping() const override { return "\3"; }
};

// Sets the C++ global locale (and, when one exists, a C locale) with ',' as decimal point.
class CommaLocale {
public:
    // The new locale owns the facet and deletes it. global() returns the locale that was in force,
    // kept for the destructor.
    CommaLocale() : oldCpp_(std::locale::global(std::locale(std::locale::classic(), new CommaDecimals))) {
        // Copied into a string because later setlocale calls may overwrite the returned buffer.
        oldC_ = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "ru_RU.UTF-8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                cLocale_ = *std::localeconv()->decimal_point == ',';
                if (cLocale_) break;
            }
        }
        // A name may have been accepted without giving a comma, so the old C locale is put back
        // here.
        if (!cLocale_) std::setlocale(LC_ALL, oldC_.c_str());
    }
    ~CommaLocale() {
        std::setlocale(LC_ALL, oldC_.c_str());
        std::locale::global(oldCpp_);
    }
    bool HasCLocale() const { return cLocale_; }

private:
    std::locale oldCpp_;
    std::string oldC_;
    bool cLocale_ = false;
};

}  // namespace

// The text has a point as decimal separator under a comma locale of C++ and,
// where one is installed, of C.
TEST(Timer, PointDecimalsUnderACommaLocale) {
    // Has to live through the loop, since its destructor restores both locales.
    CommaLocale locale;
    SCOPED_TRACE(locale.HasCLocale() ? "C++ and C locale" : "C++ locale (no C locale with ',' installed)");
    for (const auto& c : kCases) {
        WTimer t;
        t.StartStamp = c.start;
        t.StopStamp = c.stop;
        EXPECT_EQ(t.ToString(), c.text) << c.name;
    }
}
