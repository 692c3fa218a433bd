-- The tables of the shared store, in its schema (the first of the making connection's
-- search_path), all of them its owner's. Counters hold no right on any: they act through the
-- functions of functions.sql alone.
--
-- Every text field of a record is kept as bytea, up to its NUL, and every record also keeps its
-- whole bytes, so that comparisons are by bytes as in the files and an export gives back the
-- very records. The order of saving is the identity each ticket takes at its insert.

-- One row: the version of these tables, which railway_version() tells.
CREATE TABLE railway_version (version integer NOT NULL);
INSERT INTO railway_version VALUES (2);

-- One row: how long a seat or waiting number is held for a counter.
CREATE TABLE railway_settings (
  hold_seconds integer NOT NULL DEFAULT 600 CHECK (hold_seconds > 0));
INSERT INTO railway_settings DEFAULT VALUES;

-- The catalogue, in order.
CREATE TABLE railway_trains (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  train_no bytea NOT NULL,
  train_name bytea NOT NULL,
  record bytea NOT NULL CHECK (pg_catalog.length(record) = 25));

-- The reserved tickets (TICKET.DAT). import_seq is 0 for a ticket saved through the store and
-- the record's place in its import otherwise, so that imported duplicates are kept while saved
-- tickets stay unique by train, date and seat. counter and login: the counter's name and the
-- login role that saved it (none for an imported ticket, or one saved before version 2).
CREATE TABLE railway_reserved (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  tr_no bytea NOT NULL,
  yy smallint NOT NULL,
  mm smallint NOT NULL,
  dd smallint NOT NULL,
  seat_no smallint NOT NULL,
  kms smallint NOT NULL,
  name bytea NOT NULL,
  sex bytea NOT NULL,
  age smallint NOT NULL,
  fair smallint NOT NULL,
  from_place bytea NOT NULL,
  to_place bytea NOT NULL,
  record bytea NOT NULL CHECK (pg_catalog.length(record) = 76),
  import_seq bigint NOT NULL DEFAULT 0,
  op_id text UNIQUE,
  counter text,
  login name,
  saved_at timestamptz NOT NULL DEFAULT pg_catalog.now(),
  UNIQUE (tr_no, yy, mm, dd, seat_no, import_seq));

-- The waiting-list tickets (WLIST.DAT), kept as the reserved ones are.
CREATE TABLE railway_waiting (LIKE railway_reserved INCLUDING ALL);

-- The reserved tickets cancelled: each as it was stored, with the counter and login role that
-- cancelled it, the cancellation's operation id, and when.
CREATE TABLE railway_cancelled (
  id bigint PRIMARY KEY,
  tr_no bytea NOT NULL,
  yy smallint NOT NULL,
  mm smallint NOT NULL,
  dd smallint NOT NULL,
  seat_no smallint NOT NULL,
  record bytea NOT NULL,
  import_seq bigint NOT NULL,
  op_id text,
  counter text,
  login name,
  saved_at timestamptz NOT NULL,
  cancelled_by text NOT NULL,
  cancelled_login name,
  cancel_op text NOT NULL,
  cancelled_at timestamptz NOT NULL DEFAULT pg_catalog.now());

-- The connections of the counters, each registered by railway_connect: its server process, its
-- login role, and a key that only the connection itself knows (a setting of its own session),
-- so that no counter can pass for another. A row whose process has ended is removed by
-- railway_sweep, and what it held goes back.
CREATE TABLE railway_sessions (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  pid integer NOT NULL,
  login_oid oid NOT NULL,
  key text NOT NULL,
  counter text NOT NULL,
  login name NOT NULL,
  since timestamptz NOT NULL DEFAULT pg_catalog.now());
CREATE INDEX railway_sessions_pid ON railway_sessions (pid);

-- The seats and waiting numbers handed out: every seat (1 to 50) of each train and date that
-- was ever counted, and each waiting number handed out until it is saved. A seat is free (never
-- sold, given back, or its hold lapsed), held by a session until `expires`, sold, or cancelled
-- (sold once, its ticket since cancelled).
CREATE TABLE railway_numbers (
  book text NOT NULL CHECK (book IN ('reserved', 'waiting')),
  tr_no bytea NOT NULL,
  yy smallint NOT NULL,
  mm smallint NOT NULL,
  dd smallint NOT NULL,
  number smallint NOT NULL,
  state text NOT NULL DEFAULT 'free' CHECK (state IN ('free', 'held', 'sold', 'cancelled')),
  session bigint,
  counter text,
  login name,
  expires timestamptz,
  PRIMARY KEY (book, tr_no, yy, mm, dd, number));
-- The numbers given back, found without reading the held ones.
CREATE INDEX railway_numbers_free ON railway_numbers (book, tr_no, yy, mm, dd, number)
  WHERE state = 'free';
-- What a session holds, by train and date in order: a count finds the caller's own hold without
-- reading those of others. And the holds that lapse first.
CREATE INDEX railway_numbers_session ON railway_numbers (session, book, tr_no, yy, mm, dd, number)
  WHERE state = 'held';
CREATE INDEX railway_numbers_expires ON railway_numbers (expires) WHERE state = 'held';

-- The highest waiting number stored or handed out of each train and date: the next one is one
-- above it.
CREATE TABLE railway_waiting_high (
  tr_no bytea NOT NULL,
  yy smallint NOT NULL,
  mm smallint NOT NULL,
  dd smallint NOT NULL,
  high smallint NOT NULL,
  PRIMARY KEY (tr_no, yy, mm, dd));

-- The id of every save and cancellation, which settles a lost answer: whichever inserts an id
-- first, the operation or its settling, decides.
CREATE TABLE railway_operations (
  op_id text PRIMARY KEY,
  counter text NOT NULL,
  login name,
  what text NOT NULL,
  done_at timestamptz NOT NULL DEFAULT pg_catalog.now());

-- What an imported file held behind its last whole record.
CREATE TABLE railway_tails (book text PRIMARY KEY, bytes bytea NOT NULL);

-- One row: when the holds were last looked over for ended connections and lapsed times.
CREATE TABLE railway_sweeps (at timestamptz NOT NULL);
INSERT INTO railway_sweeps VALUES ('-infinity');
