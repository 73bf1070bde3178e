/*
 * Turns ISO 8601 text into a UTC moment in microseconds, or into nothing when the text does not
 * fit. parse_iso8601 passes one Reader through the date, clock and offset steps; they share its
 * position, so they must run in the order of the text. Each step checks the shape of its part, and
 * whatever a step leaves unread must suit the next one or the parse fails.
 */
#include "app/core/iso_time.h"

#include <cstdint>

namespace vesk {
namespace {

// A cursor over text it does not own, so the text must outlive it. take and number move the
// position only on success, which lets a caller try one form and then another.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}
  bool done() const { return i_ == s_.size(); }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++i_;
    return true;
  }
  bool digit_next() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
  // Exactly `n` digits as a number.
  std::optional<int> number(int n) {
    // The subtraction cannot wrap, because the position never passes the end.
    if (s_.size() - i_ < static_cast<size_t>(n)) return std::nullopt;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    i_ += n;
    return v;
  }
  // One or more digits as microseconds (digits beyond the sixth dropped).
  std::optional<int> fraction() {
    if (!digit_next()) return std::nullopt;
    int micros = 0, count = 0;
    while (digit_next()) {
      // Later digits are still consumed but no longer counted, and short fractions are padded
      // below: "5" gives 500000 and "1234567" gives 123456.
      if (count < 6) {
        micros = micros * 10 + (s_[i_] - '0');
        ++count;
      }
      ++i_;
    }
    while (count++ < 6) micros *= 10;
    return micros;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, as it indexes the table.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Hours, then minutes and seconds in the form the first separator chose.
bool read_clock(Reader& r, int& h, int& m, int& s, int& us) {
  auto hh = r.number(2);
  if (!hh) return false;
  h = *hh;
  m = s = us = 0;
  bool extended = r.take(':');
  if (!extended && !r.digit_next()) return true;  // hours alone
  auto mm = r.number(2);
  if (!mm) return false;
  m = *mm;
  // The minutes must be followed by seconds in the same form. For "10:3045" the clock stops after
  // 10:30, and the leftover "45" then fails as an offset.
  if (extended ? !r.take(':') : !r.digit_next()) return true;
  auto ss = r.number(2);
  if (!ss) return false;
  s = *ss;
  if (r.take('.') || r.take(',')) {
    auto f = r.fraction();
    if (!f) return false;
    us = *f;
  }
  return true;
}

struct Date {
  int year, month, day;
};

// The date, with or without dashes; nothing unless it names a real day.
std::optional<Date> read_date(Reader& r) {
  auto year = r.number(4);
  if (!year) return std::nullopt;
  bool dashed = r.take('-');
  auto month = r.number(2);
  // Dashes come in pairs: "2024-0501" is refused.
  if (!month || (dashed && !r.take('-'))) return std::nullopt;
  auto day = r.number(2);
  if (!day) return std::nullopt;
  // The month is checked before days_in_month uses it as an index. "2023-02-29" fails here, while
  // "2024-02-29" passes.
  if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return Date{*year, *month, *day};
}

// The offset from UTC that ends the text ("+hh", "+hhmm", "+hh:mm" or with
// "-"), in minutes.
std::optional<std::int64_t> read_offset(Reader& r) {
  int sign = r.take('+') ? 1 : r.take('-') ? -1 : 0;
  if (sign == 0) return std::nullopt;
  auto oh = r.number(2);
  if (!oh) return std::nullopt;
  int om = 0;
  if (!r.done()) {
    r.take(':');
    auto mm = r.number(2);
    if (!mm) return std::nullopt;
    om = *mm;
  }
  // The offset has to end the text, so trailing characters make the whole parse fail.
  if (!r.done() || *oh > 23 || om > 59) return std::nullopt;
  // The sign covers hours and minutes alike: "-05:30" gives -330.
  return sign * (std::int64_t{*oh} * 60 + om);
}

}  // namespace

std::optional<UtcMicros> parse_iso8601(std::string_view text) {
  Reader r(text);
  std::optional<Date> date = read_date(r);
  if (!date) return std::nullopt;

  int h = 0, m = 0, s = 0, us = 0;
  std::int64_t offset_minutes = 0;
  if (!r.done()) {
    if (!r.take('T') && !r.take(' ')) return std::nullopt;
    if (!read_clock(r, h, m, s, us)) return std::nullopt;
    // read_clock checks only digits, so the ranges are enforced here; 24:00 and a leap second
    // written as 60 are refused.
    if (h > 23 || m > 59 || s > 59) return std::nullopt;
    if (!r.done()) {
      std::optional<std::int64_t> offset = read_offset(r);
      if (!offset) return std::nullopt;
      offset_minutes = *offset;
    }
  }
  using namespace std::chrono;
  sys_days day = year_month_day{std::chrono::year{date->year}, std::chrono::month{static_cast<unsigned>(date->month)},
                                std::chrono::day{static_cast<unsigned>(date->day)}};
  // Local time is ahead of UTC by the offset, so it is subtracted: 12:00+02:00 becomes 10:00 UTC.
  return UtcMicros{day} + hours{h} + minutes{m} + seconds{s} + microseconds{us} - minutes{offset_minutes};
}

UtcMicros utc_now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace vesk
