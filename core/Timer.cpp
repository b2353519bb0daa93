/*
 * Measures time between two calendar stamps by converting both to milliseconds on one day scale;
 * Running selects whether the stored stop stamp or the present moment ends the interval.
 */
#include "core/Timer.h"

#include <charconv>

// Equal stamps make a timer that was never started read 0. StartStamp must stay declared before
// StopStamp, which is initialised from it.
WTimer::WTimer() : StartStamp(platform::Now()), StopStamp(StartStamp) {}

void WTimer::Start() {
    Running = true;
    StartStamp = platform::Now();
}

void WTimer::Stop() {
    StopStamp = platform::Now();
    Running = false;
}

std::int64_t WTimer::StampMillis(const platform::LocalTime& t) {
    // Days from the civil date (proleptic Gregorian calendar).
    const int y = t.month <= 2 ? t.year - 1 : t.year;
    // Rounds down for negative years too: y = -1 gives era -1 and yoe 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Months count from March = 0, which puts the leap day at the year's end. April has mp 1, and
    // (153 + 2) / 5 = 31 days precede it.
    const int mp = (t.month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + t.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe;
    const std::int64_t ms = ((static_cast<std::int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
    return days * 86400000 + ms;
}

double WTimer::ElapsedStopped() const {
    if (Running) return -1;
    return static_cast<double>(StampMillis(StopStamp) - StampMillis(StartStamp)) / 1000.0;
}

double WTimer::ElapsedRunning() const {
    if (!Running) return -1;
    return static_cast<double>(StampMillis(platform::Now()) - StampMillis(StartStamp)) / 1000.0;
}

std::string WTimer::FormatSeconds(double x) {
    // The limits are exclusive: 12.34 gives "12.3 seconds", exactly 10 gives "10.00 seconds".
    const int decimals = x > 100 ? 0 : x > 10 ? 1 : x > 1 ? 2 : 3;
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr) + " seconds";
}

std::string WTimer::ToString() const { return FormatSeconds(Running ? ElapsedRunning() : ElapsedStopped()); }
