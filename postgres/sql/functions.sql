-- The functions of the shared store: every operation of a counter is one of these. Each runs
-- with the rights of the store's owner (SECURITY DEFINER), its search_path pinned to pg_catalog,
-- the store's schema and pg_temp (the last block below), so that nothing another role put in a
-- schema of its own path can stand in for a name. EXECUTE is the right of <schema>_counters
-- alone, and of the owner; the owner's own (railway_add_train) is granted to nobody.
--
-- A counter is known by its connection: railway_connect registers it, and every later call
-- finds the registration by the server process and a key only that session holds. Nothing a
-- counter passes in names another's hold.

-- The version of the store. Its signature never changes, so that a counter of any version can
-- tell what it has before it calls anything else.
CREATE FUNCTION railway_version() RETURNS integer
LANGUAGE sql STABLE SECURITY DEFINER AS $$
  SELECT max(version) FROM railway_version
$$;

-- The registration of the calling connection; no row when it has none.
CREATE FUNCTION railway_me() RETURNS SETOF railway_sessions
LANGUAGE sql STABLE SECURITY DEFINER AS $$
  SELECT * FROM railway_sessions
  WHERE pid = pg_backend_pid() AND key = current_setting('railway.session', true)
$$;

-- Gives back what ended connections held, and holds whose time has run out: with `p_now` (a
-- connection that registers, --status), else at most once a second and by one caller at a time,
-- so that a count pays for it once a second, not at every call. An ended connection is one whose
-- server process no longer runs as that login role in this database (what the server shows
-- every role of every connection).
CREATE FUNCTION railway_sweep(p_now boolean) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  IF NOT p_now THEN
    UPDATE railway_sweeps SET at = now()
    WHERE ctid = (SELECT ctid FROM railway_sweeps WHERE at < now() - interval '1 second'
                  FOR UPDATE SKIP LOCKED);
    IF NOT FOUND THEN
      RETURN;
    END IF;
  END IF;
  WITH ended AS (
    DELETE FROM railway_sessions s
    WHERE NOT EXISTS (
      SELECT 1 FROM pg_stat_get_activity(NULL) a
      WHERE a.pid = s.pid AND a.usesysid = s.login_oid
        AND a.datid = (SELECT oid FROM pg_database WHERE datname = current_database()))
    RETURNING id)
  UPDATE railway_numbers n SET state = 'free', expires = NULL
  FROM ended WHERE n.session = ended.id AND n.state = 'held';
  UPDATE railway_numbers SET state = 'free', expires = NULL
  WHERE state = 'held' AND expires <= now();
END
$$;

-- Registers the calling connection as the counter `p_counter`. A registration of the same
-- server process is of a connection that has ended: its holds go back. The connection also
-- holds an advisory lock for as long as it lives, by which the upgrade of a store tells that a
-- counter is connected, whatever its version (those of version 1 hold one for their holds).
CREATE FUNCTION railway_connect(p_counter text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
  key text := gen_random_uuid()::text;
BEGIN
  PERFORM pg_try_advisory_lock(hashtext(concat('railway counter ', current_schema())),
                               pg_backend_pid());
  WITH ended AS (DELETE FROM railway_sessions WHERE pid = pg_backend_pid() RETURNING id)
  UPDATE railway_numbers n SET state = 'free', expires = NULL
  FROM ended WHERE n.session = ended.id AND n.state = 'held';
  PERFORM railway_sweep(true);
  INSERT INTO railway_sessions (pid, login_oid, key, counter, login)
  VALUES (pg_backend_pid(), (SELECT oid FROM pg_roles WHERE rolname = session_user), key,
          p_counter, session_user);
  PERFORM set_config('railway.session', key, false);
END
$$;

-- The calling connection's registration, or the error that makes the counter connect anew.
CREATE FUNCTION railway_caller() RETURNS railway_sessions
LANGUAGE plpgsql STABLE SECURITY DEFINER AS $$
DECLARE
  me railway_sessions;
BEGIN
  SELECT * INTO me FROM railway_me();
  IF me.id IS NULL THEN
    RAISE EXCEPTION 'this connection is not registered as a counter' USING ERRCODE = 'RW001';
  END IF;
  RETURN me;
END
$$;

-- The high mark of a train and date: the highest seat stored, never above the 50th, or held by
-- a hold that has not lapsed. A cancelled seat above it is sold again, one below it is not.
-- The counter of the files states the same rule in C++, for the same tickets (high_mark,
-- files/file_store.cpp).
CREATE FUNCTION railway_high(p_tr_no bytea, p_yy smallint, p_mm smallint, p_dd smallint)
RETURNS smallint LANGUAGE sql STABLE SECURITY DEFINER AS $$
  SELECT least(greatest(
    (SELECT max(seat_no) FROM railway_reserved
     WHERE tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd),
    -- The 50 seats of the train and date, read by their key: a condition on the hold itself
    -- would let the planner read every hold of the store by the time it lapses.
    (SELECT max(number) FILTER (WHERE state = 'held' AND expires > now()) FROM railway_numbers
     WHERE book = 'reserved' AND tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd),
    0), 50)::smallint
$$;

-- The count of a seat or a waiting number, one short transaction that waits for no other count
-- longer than that count's statement: the lowest seat that no other count is taking at this
-- moment (SKIP LOCKED) among those given back, lapsed, or above the high mark; or the lowest
-- waiting number given back, else one above the highest stored or handed out (from
-- `p_handed_in` when there is none). The caller holds it until `expires`. A hold need not
-- outlive a crash of the server, so the commit waits for no flush; the save that follows
-- flushes it along. Answers the number held; 51 when the train has no seat left, 0 when the
-- waiting list is full.
CREATE FUNCTION railway_claim(p_book text, p_tr_no bytea, p_yy smallint, p_mm smallint,
                              p_dd smallint, p_handed_in smallint) RETURNS smallint
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
  me railway_sessions := railway_caller();
  chosen smallint;
  mark smallint;
  until timestamptz;
BEGIN
  PERFORM set_config('synchronous_commit', 'off', true);
  PERFORM railway_sweep(false);
  until := now() + make_interval(secs => (SELECT hold_seconds FROM railway_settings LIMIT 1));
  IF p_book = 'reserved' THEN
    -- The seats of a train and date are made at its first count, as a counter of the files
    -- that starts on the tickets stored would count them: each seat stored is sold, each below
    -- the high mark that is not stored is cancelled (not sold again), the rest are free.
    mark := railway_high(p_tr_no, p_yy, p_mm, p_dd);
    PERFORM 1 FROM railway_numbers
    WHERE book = 'reserved' AND tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd
      AND number = 50;
    IF NOT FOUND THEN
      INSERT INTO railway_numbers (book, tr_no, yy, mm, dd, number, state)
      SELECT 'reserved', p_tr_no, p_yy, p_mm, p_dd, seat,
             CASE WHEN EXISTS (SELECT 1 FROM railway_reserved r
                               WHERE r.tr_no = p_tr_no AND r.yy = p_yy AND r.mm = p_mm
                                 AND r.dd = p_dd AND r.seat_no = seat) THEN 'sold'
                  WHEN seat <= mark THEN 'cancelled'
                  ELSE 'free' END
      FROM generate_series(1, 50) seat
      ON CONFLICT DO NOTHING;
    END IF;
    SELECT number INTO chosen FROM railway_numbers
    WHERE book = 'reserved' AND tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd
      AND (state = 'free'
           OR (state = 'held' AND (session = me.id OR expires <= now()))
           OR (state = 'cancelled' AND number > mark))
    ORDER BY number LIMIT 1 FOR UPDATE SKIP LOCKED;
    IF chosen IS NULL THEN
      RETURN 51;
    END IF;
    UPDATE railway_numbers
    SET state = 'held', session = me.id, counter = me.counter, login = me.login, expires = until
    WHERE book = 'reserved' AND tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd
      AND number = chosen;
    RETURN chosen;
  END IF;
  -- The number this counter holds already, by the index of its holds: no order asked for, so
  -- that no plan walks the list's numbers in order past those other counters hold.
  SELECT number INTO chosen FROM railway_numbers
  WHERE session = me.id AND state = 'held' AND book = 'waiting' AND tr_no = p_tr_no
    AND yy = p_yy AND mm = p_mm AND dd = p_dd;
  IF chosen IS NULL THEN
    SELECT number INTO chosen FROM railway_numbers
    WHERE book = 'waiting' AND tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd
      AND state = 'free'
    ORDER BY number LIMIT 1 FOR UPDATE SKIP LOCKED;
  END IF;
  IF chosen IS NOT NULL THEN
    UPDATE railway_numbers
    SET state = 'held', session = me.id, counter = me.counter, login = me.login, expires = until
    WHERE book = 'waiting' AND tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd
      AND number = chosen;
    RETURN chosen;
  END IF;
  UPDATE railway_waiting_high SET high = high + 1
  WHERE tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd AND high < 32767
  RETURNING high INTO chosen;
  IF chosen IS NULL THEN
    -- The first count of the list: from the highest waiting number stored, else from the
    -- number handed in.
    INSERT INTO railway_waiting_high (tr_no, yy, mm, dd, high)
    VALUES (p_tr_no, p_yy, p_mm, p_dd,
            coalesce((SELECT max(seat_no) FROM railway_waiting
                      WHERE tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd
                        AND seat_no >= 1), p_handed_in))
    ON CONFLICT DO NOTHING;
    UPDATE railway_waiting_high SET high = high + 1
    WHERE tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd AND high < 32767
    RETURNING high INTO chosen;
  END IF;
  IF chosen IS NULL THEN
    RETURN 0;
  END IF;
  INSERT INTO railway_numbers (book, tr_no, yy, mm, dd, number, state, session, counter, login,
                               expires)
  VALUES ('waiting', p_tr_no, p_yy, p_mm, p_dd, chosen, 'held', me.id, me.counter, me.login,
          until);
  RETURN chosen;
END
$$;

-- A seat or waiting number of the caller's that is not to be saved goes back.
CREATE FUNCTION railway_give_back(p_book text, p_tr_no bytea, p_yy smallint, p_mm smallint,
                                  p_dd smallint, p_number smallint) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
  me railway_sessions := railway_caller();
BEGIN
  PERFORM set_config('synchronous_commit', 'off', true);
  UPDATE railway_numbers SET state = 'free', session = NULL, expires = NULL
  WHERE book = p_book AND tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd
    AND number = p_number AND state = 'held' AND session = me.id;
END
$$;

-- The save of a ticket and the end of its hold, in one call, with the operation id `p_op` that
-- settles a lost answer. Answers 'saved'; 'sold' when a stored ticket holds the seat or number;
-- 'given' when another counter holds it (or it was never handed out). A seat whose hold lapsed
-- (its time ran out, or the connection that held it ended) while nobody took it is free, and
-- saved: so a counter whose connection was made anew saves the seat it showed. A fragment an
-- import left at the end of the book goes, as an append to the file writes over it.
CREATE FUNCTION railway_save(p_book text, p_tr_no bytea, p_yy smallint, p_mm smallint,
                             p_dd smallint, p_seat_no smallint, p_kms smallint, p_name bytea,
                             p_sex bytea, p_age smallint, p_fair smallint, p_from_place bytea,
                             p_to_place bytea, p_record bytea, p_op text) RETURNS text
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
  me railway_sessions := railway_caller();
  held railway_numbers;
BEGIN
  SELECT * INTO held FROM railway_numbers
  WHERE book = p_book AND tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd
    AND number = p_seat_no
  FOR UPDATE;
  IF p_book = 'reserved' THEN
    PERFORM 1 FROM railway_reserved
    WHERE tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd AND seat_no = p_seat_no;
  ELSE
    PERFORM 1 FROM railway_waiting
    WHERE tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd AND seat_no = p_seat_no;
  END IF;
  IF FOUND OR held.state IN ('sold', 'cancelled') THEN
    RETURN 'sold';
  END IF;
  IF held.number IS NULL OR (held.state = 'held' AND held.session IS DISTINCT FROM me.id) THEN
    RETURN 'given';
  END IF;
  INSERT INTO railway_operations (op_id, counter, login, what)
  VALUES (p_op, me.counter, me.login, 'save');
  IF p_book = 'reserved' THEN
    INSERT INTO railway_reserved (tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair,
                                  from_place, to_place, record, op_id, counter, login)
    VALUES (p_tr_no, p_yy, p_mm, p_dd, p_seat_no, p_kms, p_name, p_sex, p_age, p_fair,
            p_from_place, p_to_place, p_record, p_op, me.counter, me.login);
    UPDATE railway_numbers SET state = 'sold', session = NULL, expires = NULL
    WHERE book = 'reserved' AND tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd
      AND number = p_seat_no;
  ELSE
    INSERT INTO railway_waiting (tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair,
                                 from_place, to_place, record, op_id, counter, login)
    VALUES (p_tr_no, p_yy, p_mm, p_dd, p_seat_no, p_kms, p_name, p_sex, p_age, p_fair,
            p_from_place, p_to_place, p_record, p_op, me.counter, me.login);
    DELETE FROM railway_numbers
    WHERE book = 'waiting' AND tr_no = p_tr_no AND yy = p_yy AND mm = p_mm AND dd = p_dd
      AND number = p_seat_no;
  END IF;
  DELETE FROM railway_tails WHERE book = p_book;
  RETURN 'saved';
END
$$;

-- Settles an operation whose answer was lost: true when the store holds the operation `p_op`.
-- Whichever inserts the id first decides, the operation or this; once this has, the operation
-- can no longer commit.
CREATE FUNCTION railway_settle(p_op text) RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
  me railway_sessions := railway_caller();
BEGIN
  INSERT INTO railway_operations (op_id, counter, login, what)
  VALUES (p_op, me.counter, me.login, 'lost') ON CONFLICT (op_id) DO NOTHING;
  RETURN NOT FOUND;
END
$$;

-- The train records, in order.
CREATE FUNCTION railway_train_records() RETURNS SETOF bytea
LANGUAGE sql STABLE SECURITY DEFINER AS $$
  SELECT record FROM railway_trains ORDER BY id
$$;

-- Up to `p_count` tickets of a book saved after the one of id `p_after`, in the order saved.
CREATE FUNCTION railway_page(p_book text, p_after bigint, p_count integer)
RETURNS TABLE (id bigint, record bytea)
LANGUAGE plpgsql STABLE SECURITY DEFINER AS $$
BEGIN
  PERFORM railway_caller();
  IF p_book = 'reserved' THEN
    RETURN QUERY SELECT t.id, t.record FROM railway_reserved t WHERE t.id > p_after
                 ORDER BY t.id LIMIT p_count;
  ELSE
    RETURN QUERY SELECT t.id, t.record FROM railway_waiting t WHERE t.id > p_after
                 ORDER BY t.id LIMIT p_count;
  END IF;
END
$$;

-- The reserved tickets of a train, date and seat, in the order saved: the lookup takes the
-- first, the cancellation shows them all.
CREATE FUNCTION railway_matching(p_tr_no bytea, p_yy smallint, p_mm smallint, p_dd smallint,
                                 p_seat_no smallint)
RETURNS TABLE (id bigint, record bytea)
LANGUAGE plpgsql STABLE SECURITY DEFINER AS $$
BEGIN
  PERFORM railway_caller();
  RETURN QUERY SELECT t.id, t.record FROM railway_reserved t
               WHERE t.tr_no = p_tr_no AND t.yy = p_yy AND t.mm = p_mm AND t.dd = p_dd
                 AND t.seat_no = p_seat_no
               ORDER BY t.id;
END
$$;

-- The cancellation's second pass: removes exactly the reserved tickets `p_ids`, in one
-- transaction, each kept among the cancelled tickets with the caller and the time, its seat
-- cancelled (sold again once it stands above the high mark). False, and nothing removed, when
-- one of them was cancelled meanwhile. A fragment an import left at the end of the book goes,
-- as the rewrite of the file drops it.
CREATE FUNCTION railway_cancel(p_ids bigint[], p_op text) RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
  me railway_sessions := railway_caller();
  gone record;
  removed integer := 0;
BEGIN
  BEGIN
    FOR gone IN
      WITH removed AS (DELETE FROM railway_reserved WHERE id = ANY (p_ids) RETURNING *)
      INSERT INTO railway_cancelled (id, tr_no, yy, mm, dd, seat_no, record, import_seq, op_id,
                                     counter, login, saved_at, cancelled_by, cancelled_login,
                                     cancel_op)
      SELECT id, tr_no, yy, mm, dd, seat_no, record, import_seq, op_id, counter, login,
             saved_at, me.counter, me.login, p_op
      FROM removed
      RETURNING tr_no, yy, mm, dd, seat_no
    LOOP
      removed := removed + 1;
      UPDATE railway_numbers SET state = 'cancelled', session = NULL, expires = NULL
      WHERE book = 'reserved' AND tr_no = gone.tr_no AND yy = gone.yy AND mm = gone.mm
        AND dd = gone.dd AND number = gone.seat_no
        AND NOT EXISTS (SELECT 1 FROM railway_reserved r
                        WHERE r.tr_no = gone.tr_no AND r.yy = gone.yy AND r.mm = gone.mm
                          AND r.dd = gone.dd AND r.seat_no = gone.seat_no);
    END LOOP;
    IF removed <> cardinality(p_ids) THEN
      RAISE EXCEPTION 'cancelled meanwhile' USING ERRCODE = 'RW002';
    END IF;
  EXCEPTION WHEN SQLSTATE 'RW002' THEN
    RETURN false;
  END;
  INSERT INTO railway_operations (op_id, counter, login, what)
  VALUES (p_op, me.counter, me.login, 'cancel');
  DELETE FROM railway_tails WHERE book = 'reserved';
  RETURN true;
END
$$;

-- ---- what --status shows ----

-- Each train of the catalogue on each of the dates given (as arrays of the same length): the
-- seats sold, held and still to be handed out, and the waiting tickets.
CREATE FUNCTION railway_status_trains(p_yy smallint[], p_mm smallint[], p_dd smallint[])
RETURNS TABLE (train_no bytea, yy smallint, mm smallint, dd smallint, sold bigint, held bigint,
               free bigint, waiting bigint)
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  PERFORM railway_sweep(true);
  RETURN QUERY
  SELECT t.train_no, d.yy, d.mm, d.dd,
    (SELECT count(*) FROM railway_reserved r
     WHERE r.tr_no = t.train_no AND r.yy = d.yy AND r.mm = d.mm AND r.dd = d.dd),
    (SELECT count(*) FROM railway_numbers n
     WHERE n.book = 'reserved' AND n.tr_no = t.train_no AND n.yy = d.yy AND n.mm = d.mm
       AND n.dd = d.dd AND n.state = 'held'),
    50 - h.high + (SELECT count(*) FROM railway_numbers n
                   WHERE n.book = 'reserved' AND n.tr_no = t.train_no AND n.yy = d.yy
                     AND n.mm = d.mm AND n.dd = d.dd AND n.number <= h.high
                     AND n.state = 'free'),
    (SELECT count(*) FROM railway_waiting w
     WHERE w.tr_no = t.train_no AND w.yy = d.yy AND w.mm = d.mm AND w.dd = d.dd)
  FROM railway_trains t
  CROSS JOIN unnest(p_yy, p_mm, p_dd) WITH ORDINALITY AS d(yy, mm, dd, at)
  CROSS JOIN LATERAL (SELECT railway_high(t.train_no, d.yy, d.mm, d.dd) AS high) h
  ORDER BY t.id, d.at;
END
$$;

-- The seats and waiting numbers held now, by whom and until when (seconds since 1970).
CREATE FUNCTION railway_status_holds()
RETURNS TABLE (counter text, login name, book text, tr_no bytea, yy smallint, mm smallint,
               dd smallint, number smallint, until bigint)
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  PERFORM railway_sweep(true);
  RETURN QUERY
  SELECT n.counter, n.login, n.book, n.tr_no, n.yy, n.mm, n.dd, n.number,
         floor(extract(epoch FROM n.expires))::bigint
  FROM railway_numbers n WHERE n.state = 'held'
  ORDER BY n.expires, n.counter, n.book, n.tr_no, n.yy, n.mm, n.dd, n.number;
END
$$;

-- The counters connected now, each connection once, since when (seconds since 1970).
CREATE FUNCTION railway_status_counters()
RETURNS TABLE (counter text, login name, since bigint)
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  PERFORM railway_sweep(true);
  RETURN QUERY
  SELECT s.counter, s.login, floor(extract(epoch FROM s.since))::bigint
  FROM railway_sessions s ORDER BY s.since, s.id;
END
$$;

-- How long a seat or waiting number is held, in seconds.
CREATE FUNCTION railway_hold_seconds() RETURNS integer
LANGUAGE sql STABLE SECURITY DEFINER AS $$
  SELECT hold_seconds FROM railway_settings LIMIT 1
$$;

-- ---- the owner's: seeding, import and upgrade ----

-- One train record at the end of the catalogue.
CREATE FUNCTION railway_add_train(p_train_no bytea, p_train_name bytea, p_record bytea)
RETURNS void LANGUAGE sql SECURITY DEFINER AS $$
  INSERT INTO railway_trains (train_no, train_name, record)
  VALUES (p_train_no, p_train_name, p_record)
$$;

-- ---- rights ----

-- Every function above runs with its search_path pinned and is the counters' where a counter
-- calls it. Those of a counter's operations read by their indexes alone, whatever the planner
-- makes of a table's size: a plan made while a table was small must not read every row of it
-- once it is large, so that a count costs the same whatever the seats and numbers stored and
-- held. No other role keeps a right on a table, sequence or function of the store (a store
-- brought up from version 1 had its counters granted the tables themselves); the counters may
-- use the schema, and nothing in it else.
DO $$
DECLARE
  store name := pg_catalog.current_schema();
  counters name := pg_catalog.current_schema() || '_counters';
  f regprocedure;
  granted record;
BEGIN
  FOR f IN SELECT p.oid FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
           WHERE n.nspname = store AND p.proname LIKE 'railway\_%' LOOP
    EXECUTE pg_catalog.format('ALTER FUNCTION %s SET search_path = pg_catalog, %I, pg_temp',
                              f, store);
  END LOOP;
  FOR f IN SELECT p.oid FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
           WHERE n.nspname = store
             AND p.proname IN ('railway_me', 'railway_caller', 'railway_sweep', 'railway_connect',
                               'railway_high', 'railway_claim', 'railway_give_back',
                               'railway_save', 'railway_settle', 'railway_page',
                               'railway_matching', 'railway_cancel') LOOP
    EXECUTE pg_catalog.format('ALTER FUNCTION %s SET enable_seqscan = off', f);
    -- The cost the planner then gives a table of one row would have every call compiled.
    EXECUTE pg_catalog.format('ALTER FUNCTION %s SET jit = off', f);
  END LOOP;
  FOR granted IN
    SELECT 'TABLE ' || c.oid::regclass::text AS object, a.grantee
    FROM pg_class c CROSS JOIN LATERAL pg_catalog.aclexplode(c.relacl) a
    JOIN pg_namespace n ON n.oid = c.relnamespace
    WHERE n.nspname = store AND a.grantee <> c.relowner
    UNION
    SELECT 'FUNCTION ' || p.oid::regprocedure::text, a.grantee
    FROM pg_proc p
    CROSS JOIN LATERAL
      pg_catalog.aclexplode(coalesce(p.proacl, pg_catalog.acldefault('f', p.proowner))) a
    JOIN pg_namespace n ON n.oid = p.pronamespace
    WHERE n.nspname = store AND a.grantee <> p.proowner
  LOOP
    EXECUTE pg_catalog.format('REVOKE ALL ON %s FROM %s', granted.object,
                   CASE WHEN granted.grantee = 0 THEN 'PUBLIC'
                        ELSE pg_catalog.quote_ident(
                             pg_catalog.pg_get_userbyid(granted.grantee)) END);
  END LOOP;
  EXECUTE pg_catalog.format('GRANT USAGE ON SCHEMA %I TO %I', store, counters);
  FOR f IN SELECT p.oid FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
           WHERE n.nspname = store
             AND p.proname IN ('railway_version', 'railway_connect', 'railway_claim',
                               'railway_give_back', 'railway_save', 'railway_settle',
                               'railway_train_records', 'railway_page', 'railway_matching',
                               'railway_cancel', 'railway_status_trains',
                               'railway_status_holds', 'railway_status_counters',
                               'railway_hold_seconds') LOOP
    EXECUTE pg_catalog.format('GRANT EXECUTE ON FUNCTION %s TO %I', f, counters);
  END LOOP;
END
$$;
