// The field layouts of the server protocol, one table per record, and the two walks over them:
// flat record -> tagged (requests) and tagged -> flat record (answers). Field i of a layout is
// at tag i on the tagged side; PROTOCOL.md lists the same tables.
#pragma once

#include <cstdint>
#include <vector>

namespace yvodll {

enum class Kind { U8, U16, U32, U64, Text, List, Struct };

struct Layout;

struct Field {
  Kind kind;
  const Layout* sub;  // element layout of a List, content of a Struct
};

struct Layout {
  const Field* fields;
  int count;
};

// The layouts of the request bodies, the request header and the answer bodies; null for a
// number the protocol does not know.
const Layout* RequestBodyLayout(int command);
const Layout* AnswerBodyLayout(int answer);
const Layout& RequestHeaderLayout();

// Failures of the walks.
struct Malformed {};
struct TooLarge {};

// Reads a whole flat record (every byte must be used) and appends its tagged form to `out`.
// Throws Malformed.
void FlatToTagged(const Layout& layout, const uint8_t* flat, uint32_t length,
                  std::vector<uint8_t>& tagged);
// Reads the tagged fields of `layout` from the start of `tagged` and appends the flat record.
// Throws Malformed (also for a text the flat form cannot hold) or TooLarge when the flat record
// would exceed `limit` bytes.
void TaggedToFlat(const Layout& layout, const uint8_t* tagged, uint32_t length,
                  std::vector<uint8_t>& flat, uint32_t limit);

// The request envelope around a flat header and an encoded body.
void BuildRequestEnvelope(const uint8_t* head, uint32_t headLength, const uint8_t* body,
                          uint32_t bodyLength, std::vector<uint8_t>& out);

}  // namespace yvodll
