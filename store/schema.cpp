#include "store/schema.hpp"

namespace store::schema {

std::vector<std::string> tables() {
  // A ticket as both books keep it: its fields, its record, and where it came from. import_seq
  // is 0 for a ticket saved through the store and the record's place in its import otherwise,
  // so that imported duplicates are kept while saved tickets stay unique by train, date and
  // seat.
  const std::string ticket = R"(
      id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, tr_no bytea NOT NULL,
      yy smallint NOT NULL, mm smallint NOT NULL, dd smallint NOT NULL,
      seat_no smallint NOT NULL, kms smallint NOT NULL, name bytea NOT NULL,
      sex bytea NOT NULL, age smallint NOT NULL, fair smallint NOT NULL,
      from_place bytea NOT NULL, to_place bytea NOT NULL,
      record bytea NOT NULL CHECK (length(record) = 76),
      import_seq bigint NOT NULL DEFAULT 0, op_id text UNIQUE, counter text,
      saved_at timestamptz NOT NULL DEFAULT now(),
      UNIQUE (tr_no, yy, mm, dd, seat_no, import_seq))";
  return {
      "CREATE TABLE railway_version (version integer NOT NULL)",
      R"(CREATE TABLE railway_settings (
           hold_seconds integer NOT NULL DEFAULT 600 CHECK (hold_seconds > 0)))",
      R"(CREATE TABLE railway_trains (
           id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, train_no bytea NOT NULL,
           train_name bytea NOT NULL, record bytea NOT NULL CHECK (length(record) = 25)))",
      "CREATE TABLE railway_reserved (" + ticket + ")",
      "CREATE TABLE railway_waiting (" + ticket + ")",
      R"(CREATE TABLE railway_cancelled (
           id bigint PRIMARY KEY, tr_no bytea NOT NULL, yy smallint NOT NULL,
           mm smallint NOT NULL, dd smallint NOT NULL, seat_no smallint NOT NULL,
           record bytea NOT NULL, import_seq bigint NOT NULL, op_id text, counter text,
           saved_at timestamptz NOT NULL, cancelled_by text NOT NULL, cancel_op text NOT NULL,
           cancelled_at timestamptz NOT NULL DEFAULT now()))",
      R"(CREATE TABLE railway_seats (
           tr_no bytea NOT NULL, yy smallint NOT NULL, mm smallint NOT NULL,
           dd smallint NOT NULL, high smallint NOT NULL DEFAULT 0,
           PRIMARY KEY (tr_no, yy, mm, dd)))",
      R"(CREATE TABLE railway_holds (
           book text NOT NULL, tr_no bytea NOT NULL, yy smallint NOT NULL,
           mm smallint NOT NULL, dd smallint NOT NULL, number smallint NOT NULL, token bigint,
           counter text, expires timestamptz NOT NULL,
           PRIMARY KEY (book, tr_no, yy, mm, dd, number)))",
      R"(CREATE TABLE railway_operations (
           op_id text PRIMARY KEY, counter text NOT NULL, what text NOT NULL,
           done_at timestamptz NOT NULL DEFAULT now()))",
      "CREATE TABLE railway_tails (book text PRIMARY KEY, bytes bytea NOT NULL)",
      "INSERT INTO railway_settings DEFAULT VALUES",
  };
}

}  // namespace store::schema
