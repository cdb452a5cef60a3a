// Compiled ahead of sonoquery's own query (sonoquery_query_without_chain): the
// chain's media category declared with another underlying type than the
// runtime's declarations give it (a 32-bit enumeration), so that the compile
// fails wherever the query's includes reach them.
#pragma once

enum class MediaCategory : unsigned char;
