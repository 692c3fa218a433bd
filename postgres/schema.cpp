/*
 * Turns tickets and train records into what the store's statements and COPY take. Both ticket
 * writers walk kTicketColumns, so parameters and COPY fields keep one order. A COPY stream is
 * kCopyHeader, then a row for each ticket, then add_copy_end.
 */
#include "postgres/schema.hpp"

#include "layouts/train.hpp"
#include "postgres/sql.hpp"

namespace store::schema {

using postgres::Answer;
using postgres::Param;

namespace {

// Highest byte first, whatever the machine's own order: 2 in 4 bytes gives 00 00 00 02.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

// The length is given because the text holds NULs, at the first of which a plain C string would
// end.
const std::string kCopyHeader("PGCOPY\n\xff\r\n\0\0\0\0\0\0\0\0\0", 19);

void add_ticket(std::vector<Param>& params, const TICKET& ticket) {
  for (const TicketColumn& column : kTicketColumns) {
    params.push_back(column.bytes != nullptr ? Param::bytes(column.bytes(ticket))
                                             : Param::number(column.number(ticket)));
  }
}

// A row of COPY's binary format: its number of fields, and each field's length and bytes, in
// network order.
void add_copy_row(std::string& out, const TICKET& ticket, std::int64_t seq) {
  // The count includes seq, which is not in kTicketColumns: 13 columns make 14 fields.
  put(out, std::size(kTicketColumns) + 1, 2);
  for (const TicketColumn& column : kTicketColumns) {
    if (column.bytes != nullptr) {
      const std::string_view bytes = column.bytes(ticket);
      put(out, bytes.size(), 4);
      out += bytes;
    } else {
      put(out, 2, 4);
      // A negative number keeps its two's complement bits: -1 goes out as FF FF.
      put(out, static_cast<std::uint16_t>(column.number(ticket)), 2);
    }
  }
  put(out, 8, 4);
  put(out, static_cast<std::uint64_t>(seq), 8);
}

// Stands where a row's field count would, and reads as -1 in 16 bits.
void add_copy_end(std::string& out) { put(out, 0xFFFF, 2); }

Answer add_trains(postgres::Connection& db, std::string_view records, postgres::Deadline deadline,
                  std::size_t* taken) {
  Answer answer;
  std::size_t at = 0;
  // Stops at the first refusal; a partial record at the end is not read.
  for (; answer.ok() && at + sizeof(TRAIN) <= records.size(); at += sizeof(TRAIN)) {
    const char* record = records.data() + at;
    answer =
        run(db, "add_train",
            {Param::bytes(text_of(record, sizeof(TRAIN::train_no))),
             Param::bytes(text_of(record + sizeof(TRAIN::train_no), sizeof(TRAIN::train_name))),
             Param::bytes({record, sizeof(TRAIN)})},
            deadline);
  }
  if (taken != nullptr) *taken = at;
  return answer;
}

Answer run(postgres::Connection& db, std::string_view name, const std::vector<Param>& params,
           postgres::Deadline deadline, postgres::Rows* rows) {
  return db.run(sql::statement(name), params, deadline, rows);
}

}  // namespace store::schema
