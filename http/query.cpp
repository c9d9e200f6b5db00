/*
 * Turns a request target into a TQuery without ever failing: a query equal to one table word sets
 * the ask and ends there, and otherwise each name=value pair goes to TakeField, which changes the
 * defaults only for values it knows.
 */
#include "http/query.h"

namespace {

constexpr struct {
  std::string_view word;
  TQuery::Ask ask;
} kAsks[] = {
    {"zip", TQuery::Ask::Zip},   {"thumb", TQuery::Ask::Thumb}, {"play", TQuery::Ask::Play},
    {"vtt", TQuery::Ask::Vtt},   {"m3u", TQuery::Ask::M3u},
};

// An unknown value returns before the given flag is set, so "sort=size&sort=x" keeps Size; of
// several valid values the last wins.
void TakeField(TQuery& q, std::string_view name, std::string_view value) {
  if (name == "sort") {
    if (value == "name") q.sort = TQuery::Sort::Name;
    else if (value == "size") q.sort = TQuery::Sort::Size;
    else if (value == "date") q.sort = TQuery::Sort::Date;
    else return;
    q.sortGiven = true;
  } else if (name == "order") {
    if (value == "asc") q.descending = false;
    else if (value == "desc") q.descending = true;
    else return;
    q.orderGiven = true;
  } else if (name == "view") {
    if (value == "list") q.view = TQuery::View::List;
    else if (value == "grid") q.view = TQuery::View::Grid;
  }
}

}  // namespace

TQuery ParseQuery(std::string_view uri) {
  TQuery q;
  const size_t mark = uri.find('?');
  if (mark == std::string_view::npos) return q;
  std::string_view query = uri.substr(mark + 1);
  for (const auto& a : kAsks) {
    // "zip&sort=size" matches no word: its "zip" has no "=" and is skipped, and the sort still
    // counts.
    if (query == a.word) {
      q.ask = a.ask;
      return q;
    }
  }
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    const size_t eq = field.find('=');
    if (eq != std::string_view::npos) TakeField(q, field.substr(0, eq), field.substr(eq + 1));
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return q;
}
