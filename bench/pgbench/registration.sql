-- The least a waiting-list registration needs, as the rush-hour rows of the bench run it against
-- the program: one serialized claim of the next number, in a transaction that does not wait for
-- its flush, then one ticket inserted, whose commit does. :yy, :mm and :dd are the travel date.
BEGIN;
SET LOCAL synchronous_commit = off;
UPDATE rush.high SET high = high + 1 WHERE tr_no = '\x32303231' RETURNING high \gset
COMMIT;
INSERT INTO rush.waiting (tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair, from_place,
                          to_place, record)
VALUES ('\x32303231', :yy, :mm, :dd, :high, 3528, 'WAITER', 'F', 40, 2646, 'delhi', 'jaipur',
        decode(repeat('00', 76), 'hex'));
