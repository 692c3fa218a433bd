-- Every statement a counter or a store command sends, each under its name. Every function and
-- operator of the system is written with its schema, pg_catalog: a function planted in the
-- store's schema, which `pin` puts on the connection's path before its owner is known, cannot
-- stand in for one. The store's own names (its functions and tables) resolve through that path,
-- pinned to pg_catalog, the store's schema and pg_temp, so nothing of another schema of the
-- role's own path is ever used.

-- name: path
-- The connection's search_path as the role has it, and the login role: the store's schema is
-- the first of the path that exists.
SELECT pg_catalog.current_setting('search_path'), SESSION_USER::pg_catalog.text;

-- name: server_state
-- A server just connected to, as the counter chooses among the hosts: whether it is read-only (a
-- standby, or one that refuses writes), and the WAL file it writes now, whose first eight hex
-- digits are its timeline (none on a standby).
SELECT pg_catalog.pg_is_in_recovery() OR
         pg_catalog.current_setting('transaction_read_only') OPERATOR(pg_catalog.=) 'on',
       CASE WHEN pg_catalog.pg_is_in_recovery() THEN NULL
            ELSE pg_catalog.pg_walfile_name(pg_catalog.pg_current_wal_lsn()) END;

-- name: schema_exists
SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_namespace
               WHERE nspname OPERATOR(pg_catalog.=) $1::pg_catalog.name);

-- name: pin
-- Every connection first: its search_path pinned to the store's schema $1 (none yet when $1 is
-- empty), and the server's own bounds within the counter's, so that a statement, a lock or a
-- transaction left open never outlasts the operation that waits for it. A counter that ended
-- while its statement waited (Ctrl-C, a kill) has the statement ended too, within a second. The
-- server's side of the connection keeps it alive by keepalives of its own and gives up on a
-- counter it cannot reach within 20 s, so that a counter cut off leaves nothing held for long
-- (set here, after the connection string's own options, which cannot undo them).
SELECT pg_catalog.set_config('search_path',
         CASE WHEN $1::pg_catalog.text OPERATOR(pg_catalog.=) '' THEN 'pg_catalog, pg_temp'
              ELSE pg_catalog.concat('pg_catalog, ', pg_catalog.quote_ident($1::pg_catalog.text),
                                     ', pg_temp') END, false),
       pg_catalog.set_config('statement_timeout', '8s', false),
       pg_catalog.set_config('lock_timeout', '8s', false),
       pg_catalog.set_config('idle_in_transaction_session_timeout', '9s', false),
       pg_catalog.set_config('client_connection_check_interval', '1s', false),
       pg_catalog.set_config('tcp_keepalives_idle', '5', false),
       pg_catalog.set_config('tcp_keepalives_interval', '2', false),
       pg_catalog.set_config('tcp_keepalives_count', '3', false),
       pg_catalog.set_config('tcp_user_timeout', '15000', false);

-- name: look
-- What the start needs to know of the store's schema $1, from the catalogue alone (so that a
-- role without any right learns it too), in this order: the schema exists; its owner; a role
-- other than the owner (superusers and the owner's members aside), or PUBLIC, may create in
-- it; a table or function of the store in it belongs to another role; the tables stand; the
-- functions of version 2 stand; this role acts as the owner; it may create in the schema; it
-- may use the store (USAGE and the counters' functions); it may make roles; the counters'
-- role exists; the login role.
SELECT n.oid IS NOT NULL,
       pg_catalog.pg_get_userbyid(n.nspowner)::pg_catalog.text,
       EXISTS (SELECT 1 FROM pg_catalog.aclexplode(n.nspacl) a
               WHERE a.grantee OPERATOR(pg_catalog.=) 0
                 AND a.privilege_type OPERATOR(pg_catalog.=) 'CREATE')
         OR EXISTS (SELECT 1 FROM pg_catalog.pg_roles r
                    WHERE r.oid OPERATOR(pg_catalog.<>) n.nspowner AND NOT r.rolsuper
                      AND NOT pg_catalog.pg_has_role(r.oid, n.nspowner, 'USAGE')
                      AND pg_catalog.has_schema_privilege(r.oid, n.oid, 'CREATE')),
       EXISTS (SELECT 1 FROM pg_catalog.pg_class c
               WHERE c.relnamespace OPERATOR(pg_catalog.=) n.oid
                 AND c.relname OPERATOR(pg_catalog.~~) 'railway\_%'
                 AND NOT pg_catalog.pg_has_role(c.relowner, n.nspowner, 'USAGE'))
         OR EXISTS (SELECT 1 FROM pg_catalog.pg_proc p
                    WHERE p.pronamespace OPERATOR(pg_catalog.=) n.oid
                      AND p.proname OPERATOR(pg_catalog.~~) 'railway\_%'
                      AND NOT pg_catalog.pg_has_role(p.proowner, n.nspowner, 'USAGE')),
       EXISTS (SELECT 1 FROM pg_catalog.pg_class c
               WHERE c.relnamespace OPERATOR(pg_catalog.=) n.oid
                 AND c.relname OPERATOR(pg_catalog.=) 'railway_trains'),
       EXISTS (SELECT 1 FROM pg_catalog.pg_proc p
               WHERE p.pronamespace OPERATOR(pg_catalog.=) n.oid
                 AND p.proname OPERATOR(pg_catalog.=) 'railway_version'
                 AND p.pronargs OPERATOR(pg_catalog.=) 0),
       coalesce(pg_catalog.pg_has_role(n.nspowner, 'USAGE'), false),
       coalesce(pg_catalog.has_schema_privilege(n.oid, 'CREATE'), false),
       coalesce(pg_catalog.has_schema_privilege(n.oid, 'USAGE')
                AND (SELECT pg_catalog.has_function_privilege(p.oid, 'EXECUTE')
                     FROM pg_catalog.pg_proc p
                     WHERE p.pronamespace OPERATOR(pg_catalog.=) n.oid
                       AND p.proname OPERATOR(pg_catalog.=) 'railway_connect' LIMIT 1),
                false),
       (SELECT r.rolsuper OR r.rolcreaterole FROM pg_catalog.pg_roles r
        WHERE r.rolname OPERATOR(pg_catalog.=) CURRENT_USER),
       EXISTS (SELECT 1 FROM pg_catalog.pg_roles r
               WHERE r.rolname OPERATOR(pg_catalog.=)
                     pg_catalog.concat($1::pg_catalog.text, '_counters')),
       SESSION_USER::pg_catalog.text
FROM (SELECT $1::pg_catalog.text AS name) q
LEFT JOIN pg_catalog.pg_namespace n ON n.nspname OPERATOR(pg_catalog.=) q.name;

-- name: version
SELECT railway_version();

-- name: register
SELECT railway_connect($1::text);

-- name: trains
SELECT railway_train_records();

-- name: claim
SELECT railway_claim($1::text, $2::bytea, $3::smallint, $4::smallint, $5::smallint,
                     $6::smallint);

-- name: give_back
SELECT railway_give_back($1::text, $2::bytea, $3::smallint, $4::smallint, $5::smallint,
                         $6::smallint);

-- name: save
SELECT railway_save($1::text, $2::bytea, $3::smallint, $4::smallint, $5::smallint,
                    $6::smallint, $7::smallint, $8::bytea, $9::bytea, $10::smallint,
                    $11::smallint, $12::bytea, $13::bytea, $14::bytea, $15::text);

-- name: settle
SELECT railway_settle($1::text);

-- name: page
SELECT id, record FROM railway_page($1::text, $2::bigint, $3::integer);

-- name: matching
SELECT id, record FROM railway_matching($1::bytea, $2::smallint, $3::smallint, $4::smallint,
                                        $5::smallint);

-- name: cancel
SELECT railway_cancel($1::bigint[], $2::text);

-- name: status_trains
SELECT train_no, yy, mm, dd, sold, held, free, waiting
FROM railway_status_trains($1::smallint[], $2::smallint[], $3::smallint[]);

-- name: status_holds
SELECT counter, login, book, tr_no, yy, mm, dd, number, until FROM railway_status_holds();

-- name: status_counters
SELECT counter, login, since FROM railway_status_counters();

-- name: hold_seconds
SELECT railway_hold_seconds();

-- ---- the owner's ----

-- name: lock_schema
-- Makes or upgrades the store once, whoever starts first: a lock of the session, taken before
-- the transaction, whose start is when this server process learns of tables others made.
SELECT pg_catalog.pg_advisory_lock(
         pg_catalog.hashtextextended(pg_catalog.concat('railway ', $1::text), 0));

-- name: unlock_schema
SELECT pg_catalog.pg_advisory_unlock(
         pg_catalog.hashtextextended(pg_catalog.concat('railway ', $1::text), 0));

-- name: begin
BEGIN;

-- name: begin_snapshot
BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY;

-- name: commit
COMMIT;

-- name: rollback
ROLLBACK;

-- name: making
-- What the making or the upgrade of the store in schema $1 runs as: the schema's owner $2 (a
-- superuser that makes it acts as the owner, so that everything belongs to the owner; the
-- database's owner stands for itself), with the schema first in its path, where the tables go,
-- and no time limit.
SELECT pg_catalog.set_config('role',
         CASE WHEN $2::text OPERATOR(pg_catalog.=) 'pg_database_owner' THEN current_user::text
              ELSE $2::text END, true),
       pg_catalog.set_config('search_path',
         pg_catalog.concat(pg_catalog.quote_ident($1::text), ', pg_catalog, pg_temp'), true),
       pg_catalog.set_config('statement_timeout', '0', true),
       pg_catalog.set_config('lock_timeout', '0', true);

-- name: counters_name
SELECT pg_catalog.set_config('railway.counters', pg_catalog.concat($1::text, '_counters'), true);

-- name: make_counters
-- The counters' role, NOLOGIN, made by a role that may make roles.
DO $$
BEGIN
  EXECUTE pg_catalog.format('CREATE ROLE %I NOLOGIN',
                            pg_catalog.current_setting('railway.counters'));
END
$$;

-- name: connected
-- The other connections to this database that hold an advisory lock (every counter of version
-- 1 holds one for its holds), and the counters of version 2 registered, by their names.
SELECT a.application_name::pg_catalog.text
FROM pg_catalog.pg_locks l
JOIN pg_catalog.pg_stat_activity a ON a.pid OPERATOR(pg_catalog.=) l.pid
WHERE l.locktype OPERATOR(pg_catalog.=) 'advisory'
  AND l.pid OPERATOR(pg_catalog.<>) pg_catalog.pg_backend_pid()
  AND l.database OPERATOR(pg_catalog.=)
      (SELECT oid FROM pg_catalog.pg_database
       WHERE datname OPERATOR(pg_catalog.=) pg_catalog.current_database())
GROUP BY a.pid, a.application_name ORDER BY a.application_name, a.pid;

-- name: add_train
SELECT railway_add_train($1::bytea, $2::bytea, $3::bytea);

-- name: transfer_bounds
-- An import or an export moves a whole store: no statement of it times out on the server.
SELECT pg_catalog.set_config('statement_timeout', '0', false),
       pg_catalog.set_config('lock_timeout', '0', false),
       pg_catalog.set_config('idle_in_transaction_session_timeout', '0', false);

-- ---- the owner's: --import and --export ----

-- name: import_lock
-- No counter saves a ticket or counts a seat while the store is filled; the emptiness is looked
-- at after that.
LOCK TABLE railway_reserved, railway_waiting, railway_trains, railway_tails, railway_numbers,
           railway_waiting_high IN SHARE ROW EXCLUSIVE MODE;

-- name: import_empty
SELECT EXISTS (SELECT 1 FROM railway_reserved) OR EXISTS (SELECT 1 FROM railway_waiting);

-- name: import_forget_numbers
-- The seats and waiting numbers are counted anew from the tickets imported, at the first count
-- of each train and date; what a counter held meanwhile is not its own any more, and its save
-- counts again.
DELETE FROM railway_numbers;
DELETE FROM railway_waiting_high;

-- name: import_clear_trains
DELETE FROM railway_trains;
DELETE FROM railway_tails WHERE book OPERATOR(pg_catalog.=) 'trains';

-- name: copy_in_reserved
COPY railway_reserved (tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair, from_place,
                       to_place, record, import_seq)
FROM STDIN (FORMAT binary);

-- name: copy_in_waiting
COPY railway_waiting (tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair, from_place,
                      to_place, record, import_seq)
FROM STDIN (FORMAT binary);

-- name: put_tail
INSERT INTO railway_tails (book, bytes) VALUES ($1::text, $2::bytea)
ON CONFLICT (book) DO UPDATE SET bytes = excluded.bytes;

-- name: twice_reserved
-- Each train, date and seat that more than one reserved ticket holds, in the order saved.
SELECT tr_no, dd, mm, yy, seat_no, pg_catalog.count(*) FROM railway_reserved
GROUP BY tr_no, yy, mm, dd, seat_no HAVING pg_catalog.count(*) OPERATOR(pg_catalog.>) 1
ORDER BY pg_catalog.min(id);

-- name: twice_waiting
SELECT tr_no, dd, mm, yy, seat_no, pg_catalog.count(*) FROM railway_waiting
GROUP BY tr_no, yy, mm, dd, seat_no HAVING pg_catalog.count(*) OPERATOR(pg_catalog.>) 1
ORDER BY pg_catalog.min(id);

-- name: totals
SELECT (SELECT pg_catalog.count(*) FROM railway_trains),
       (SELECT pg_catalog.count(*) FROM railway_reserved),
       (SELECT pg_catalog.count(*) FROM railway_waiting);

-- name: copy_out_trains
COPY (SELECT record FROM railway_trains ORDER BY id) TO STDOUT (FORMAT binary);

-- name: copy_out_reserved
COPY (SELECT record FROM railway_reserved ORDER BY id) TO STDOUT (FORMAT binary);

-- name: copy_out_waiting
COPY (SELECT record FROM railway_waiting ORDER BY id) TO STDOUT (FORMAT binary);

-- name: tail_of
SELECT bytes FROM railway_tails WHERE book OPERATOR(pg_catalog.=) $1::text;
