// What a request's query asks of its target: the folder as an archive, a
// picture's thumbnail, a player page, a subtitle as WebVTT, a playlist, and the
// listing's order and view. Anything else in a query is ignored, as the server
// always has, and a query names nothing of the path.
#pragma once

#include <string_view>

struct TQuery {
  enum class Ask : unsigned char {
    None,   // the target itself
    Zip,    // "zip": a folder and everything below it as one .zip
    Thumb,  // "thumb": a picture's thumbnail
    Play,   // "play": the player page of a video or audio file
    Vtt,    // "vtt": a subtitle as WebVTT
    M3u,    // "m3u": a folder's media as an M3U8 playlist
  };
  enum class Sort : unsigned char { Name, Size, Date };
  enum class View : unsigned char { Default, List, Grid };

  Ask ask = Ask::None;
  // The listing's order and view ("sort=name|size|date", "order=asc|desc",
  // "view=list|grid"); values not among these leave the defaults.
  Sort sort = Sort::Name;
  bool descending = false;
  // Whether the query named an order at all (else each column's own default applies).
  bool sortGiven = false;
  // Whether it named the order ("order=asc|desc").
  bool orderGiven = false;
  View view = View::Default;
};

// The query of a request target: what follows its first "?" (none: the defaults).
// A word alone ("zip", "thumb", ...) must be the whole query; the listing's
// fields are "&"-separated name=value pairs, in any order.
TQuery ParseQuery(std::string_view uri);
