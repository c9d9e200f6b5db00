// What a query asks: a word alone, or the listing's fields; anything else is the target itself.
#include "http/query.h"

#include <gtest/gtest.h>

namespace {

using Ask = TQuery::Ask;
using Sort = TQuery::Sort;
using View = TQuery::View;

// A word asks for something only as the whole query and in lower case: ?zip gives Zip, while ?ZIP,
// ?zip=1 and ?zip&x give None and leave the other fields at their defaults.
TEST(Query, WordsAloneAndListingFields) {
  struct Case {
    const char* uri;
    Ask ask;
    Sort sort;
    // sortGiven tells a sort that was asked for from the default one. Both ?sort=name and an empty
    // query give Sort::Name, but the first sets the flag; ?sort=bogus falls back to Name and
    // leaves it false.
    bool descending, sortGiven;
    View view;
  } cases[] = {
      {"/a/", Ask::None, Sort::Name, false, false, View::Default},
      {"/a/?zip", Ask::Zip, Sort::Name, false, false, View::Default},
      {"/a/?ZIP", Ask::None, Sort::Name, false, false, View::Default},
      {"/a/?zip=1", Ask::None, Sort::Name, false, false, View::Default},
      {"/a/?zip&x", Ask::None, Sort::Name, false, false, View::Default},
      {"/a/b.jpg?thumb", Ask::Thumb, Sort::Name, false, false, View::Default},
      {"/a/b.mkv?play", Ask::Play, Sort::Name, false, false, View::Default},
      {"/a/b.srt?vtt", Ask::Vtt, Sort::Name, false, false, View::Default},
      {"/a/?m3u", Ask::M3u, Sort::Name, false, false, View::Default},
      {"/a/?sort=size&order=desc", Ask::None, Sort::Size, true, true, View::Default},
      {"/a/?order=desc&sort=date&view=grid", Ask::None, Sort::Date, true, true, View::Grid},
      {"/a/?sort=bogus&order=up&view=list", Ask::None, Sort::Name, false, false, View::List},
      {"/a/?&&sort=name&", Ask::None, Sort::Name, false, true, View::Default},
      {"/a/?", Ask::None, Sort::Name, false, false, View::Default},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    // Fields may come in either order and empty ones are skipped, as in ?&&sort=name&.
    const TQuery q = ParseQuery(c.uri);
    EXPECT_EQ(q.ask, c.ask);
    EXPECT_EQ(q.sort, c.sort);
    EXPECT_EQ(q.descending, c.descending);
    EXPECT_EQ(q.sortGiven, c.sortGiven);
    EXPECT_EQ(q.view, c.view);
  }
}

}  // namespace
