#include "store/schema.hpp"

namespace store::schema {

namespace {

// The count of a seat or a waiting number, in one call: under the lock of the book, train and
// date (an advisory lock of the transaction, so that no row is written for it), the lowest
// number given back (by N, by a hold that expired, by a connection that has ended, which lets go
// of its advisory lock), else the next one, held for the counter whose connections hold the
// advisory lock `token`. Each statement sees what others committed before it, the lock taken. A
// hold need not outlive a crash of the server, so its commit waits for no flush and the lock is
// let go at once; the save that follows flushes it along. Answers the number held; `seats` + 1
// when a train has no seat left, 0 when the waiting list is full.
std::string claim() {
  return R"(CREATE FUNCTION railway_claim(
      p_book text, p_tr_no bytea, p_yy smallint, p_mm smallint, p_dd smallint,
      p_token bigint, p_counter text, p_handed_in smallint, p_seats smallint,
      p_last smallint) RETURNS smallint LANGUAGE plpgsql AS $$
    DECLARE
      given_back smallint;
      chosen integer;
      until timestamptz := now() +
        make_interval(secs => (SELECT hold_seconds FROM railway_settings LIMIT 1));
    BEGIN
      PERFORM set_config('synchronous_commit', 'off', true);
      PERFORM pg_advisory_xact_lock(hashtextextended(concat_ws(' ', 'railway',
        current_schema(), p_book, encode(p_tr_no, 'hex'), p_yy, p_mm, p_dd), 0));
      SELECT number INTO given_back FROM railway_holds
        WHERE book = p_book AND tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd
          AND number >= 1 AND (token IS NULL OR token = p_token OR expires < now()
                               OR pg_try_advisory_xact_lock(token))
        ORDER BY number LIMIT 1 FOR UPDATE;
      IF given_back IS NOT NULL THEN
        UPDATE railway_holds SET token = p_token, counter = p_counter, expires = until
          WHERE book = p_book AND tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd
            AND number = given_back;
        RETURN given_back;
      END IF;
      IF p_book = 'reserved' THEN
        INSERT INTO railway_seats (tr_no, yy, mm, dd) VALUES (p_tr_no, p_yy, p_mm, p_dd)
          ON CONFLICT (tr_no, yy, mm, dd) DO NOTHING;
        UPDATE railway_seats SET high = high + 1
          WHERE tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd AND high < p_seats
          RETURNING high INTO chosen;
        IF chosen IS NULL THEN
          RETURN p_seats + 1;
        END IF;
      ELSE
        SELECT greatest(
            (SELECT max(seat_no) FROM railway_waiting WHERE tr_no = p_tr_no AND yy = p_yy
               AND mm = p_mm AND dd = p_dd AND seat_no >= 1),
            (SELECT max(number) FROM railway_holds WHERE book = 'waiting' AND tr_no = p_tr_no
               AND yy = p_yy AND mm = p_mm AND dd = p_dd)) INTO chosen;
        chosen := coalesce(chosen, p_handed_in);
        IF chosen >= p_last THEN
          RETURN 0;
        END IF;
        chosen := chosen + 1;
      END IF;
      INSERT INTO railway_holds (book, tr_no, yy, mm, dd, number, token, counter, expires)
        VALUES (p_book, p_tr_no, p_yy, p_mm, p_dd, chosen, p_token, p_counter, until);
      RETURN chosen;
    END $$)";
}

// The save of a ticket and the end of its hold, in one call: the ticket is stored only while the
// counter whose connections hold `token` holds its seat and no stored ticket has it, with the
// operation id `op` that settles a lost answer. Answers the ticket's id, or null when the hold
// was lost or the seat is stored already. A fragment an import left at the end of the book goes,
// as an append to the file writes over it.
std::string save() {
  const std::string values = R"((tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair,
                                 from_place, to_place, record, op_id, counter)
        VALUES (p_tr_no, p_yy, p_mm, p_dd, p_seat, p_kms, p_name, p_sex, p_age, p_fair,
                p_from, p_to, p_record, p_op, p_counter) RETURNING id INTO saved;)";
  const std::string place = "tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd";
  return R"(CREATE FUNCTION railway_save(
      p_book text, p_tr_no bytea, p_yy smallint, p_mm smallint, p_dd smallint,
      p_seat smallint, p_kms smallint, p_name bytea, p_sex bytea, p_age smallint,
      p_fair smallint, p_from bytea, p_to bytea, p_record bytea, p_token bigint, p_op text,
      p_counter text) RETURNS bigint LANGUAGE plpgsql AS $$
    DECLARE
      saved bigint;
    BEGIN
      DELETE FROM railway_holds WHERE book = p_book AND )" +
         place + R"( AND number = p_seat AND token = p_token;
      IF NOT FOUND THEN
        RETURN NULL;
      END IF;
      IF p_book = 'reserved' THEN
        IF EXISTS (SELECT 1 FROM railway_reserved WHERE )" +
         place + R"( AND seat_no = p_seat) THEN
          RETURN NULL;
        END IF;
        INSERT INTO railway_operations (op_id, counter, what) VALUES (p_op, p_counter, 'save');
        INSERT INTO railway_reserved )" +
         values + R"(
      ELSE
        IF EXISTS (SELECT 1 FROM railway_waiting WHERE )" +
         place + R"( AND seat_no = p_seat) THEN
          RETURN NULL;
        END IF;
        INSERT INTO railway_operations (op_id, counter, what) VALUES (p_op, p_counter, 'save');
        INSERT INTO railway_waiting )" +
         values + R"(
      END IF;
      DELETE FROM railway_tails WHERE book = p_book;
      RETURN saved;
    END $$)";
}

}  // namespace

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
      claim(),
      save(),
  };
}

}  // namespace store::schema
