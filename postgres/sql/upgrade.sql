-- The upgrade of a store of version 1 to version 2, in one transaction with the making of the
-- tables and functions of version 2 (tables.sql, functions.sql) between its two steps. Every
-- ticket, the hold time and every cancelled ticket is kept; the holds are not (no counter is
-- connected while it runs, so none holds a seat), and the tickets saved before it have no login
-- role.

-- name: set_aside
-- The tables of version 1 step aside, with their indexes and sequences, so that those of
-- version 2 take their names; its two functions go.
DO $$
DECLARE
  old record;
BEGIN
  FOR old IN
    SELECT c.relname, c.relkind FROM pg_class c
    WHERE c.relnamespace = pg_catalog.current_schema()::regnamespace
      AND c.relname LIKE 'railway\_%'
      AND c.relkind IN ('r', 'i', 'S')
    ORDER BY c.relkind DESC
  LOOP
    EXECUTE pg_catalog.format('ALTER %s %I RENAME TO %I',
                   CASE old.relkind WHEN 'r' THEN 'TABLE' WHEN 'i' THEN 'INDEX'
                                    ELSE 'SEQUENCE' END,
                   old.relname, 'railway_v1_' || pg_catalog.substr(old.relname, 9));
  END LOOP;
END
$$;
DROP FUNCTION railway_claim(text, bytea, smallint, smallint, smallint, bigint, text, smallint,
                            smallint, smallint);
DROP FUNCTION railway_save(text, bytea, smallint, smallint, smallint, smallint, smallint, bytea,
                           bytea, smallint, smallint, bytea, bytea, bytea, bigint, text, text);

-- name: carry_over
-- What version 1 held, into the tables of version 2, each in its order; then the old tables go.
UPDATE railway_settings SET hold_seconds = (SELECT hold_seconds FROM railway_v1_settings LIMIT 1)
WHERE EXISTS (SELECT 1 FROM railway_v1_settings);
INSERT INTO railway_trains (id, train_no, train_name, record) OVERRIDING SYSTEM VALUE
SELECT id, train_no, train_name, record FROM railway_v1_trains;
INSERT INTO railway_reserved (id, tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair,
                              from_place, to_place, record, import_seq, op_id, counter, saved_at)
OVERRIDING SYSTEM VALUE
SELECT id, tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair, from_place, to_place, record,
       import_seq, op_id, counter, saved_at
FROM railway_v1_reserved;
INSERT INTO railway_waiting (id, tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair,
                             from_place, to_place, record, import_seq, op_id, counter, saved_at)
OVERRIDING SYSTEM VALUE
SELECT id, tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair, from_place, to_place, record,
       import_seq, op_id, counter, saved_at
FROM railway_v1_waiting;
INSERT INTO railway_cancelled (id, tr_no, yy, mm, dd, seat_no, record, import_seq, op_id,
                               counter, saved_at, cancelled_by, cancel_op, cancelled_at)
SELECT id, tr_no, yy, mm, dd, seat_no, record, import_seq, op_id, counter, saved_at,
       cancelled_by, cancel_op, cancelled_at
FROM railway_v1_cancelled;
INSERT INTO railway_operations (op_id, counter, what, done_at)
SELECT op_id, counter, what, done_at FROM railway_v1_operations;
INSERT INTO railway_tails (book, bytes) SELECT book, bytes FROM railway_v1_tails;
SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence('railway_trains', 'id'),
                         (SELECT coalesce(pg_catalog.max(id), 0) + 1 FROM railway_trains), false);
SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence('railway_reserved', 'id'),
                         greatest((SELECT coalesce(pg_catalog.max(id), 0) FROM railway_reserved),
                                  (SELECT coalesce(pg_catalog.max(id), 0)
                                   FROM railway_cancelled)) + 1,
                         false);
SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence('railway_waiting', 'id'),
                         (SELECT coalesce(pg_catalog.max(id), 0) + 1 FROM railway_waiting), false);
DROP TABLE railway_v1_version, railway_v1_settings, railway_v1_trains, railway_v1_reserved,
           railway_v1_waiting, railway_v1_cancelled, railway_v1_seats, railway_v1_holds,
           railway_v1_operations, railway_v1_tails;
