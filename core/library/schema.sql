-- The study library's catalogue. Run whole every time the library opens: each
-- statement creates only what is missing, so an existing catalogue stays as it is.

CREATE TABLE IF NOT EXISTS instances (
  sop_uid TEXT PRIMARY KEY,
  study_uid TEXT NOT NULL,
  series_uid TEXT NOT NULL,
  hash TEXT NOT NULL,
  size INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  meta TEXT NOT NULL,
  tags TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS instances_study ON instances (study_uid);

CREATE TABLE IF NOT EXISTS studies (
  study_uid TEXT PRIMARY KEY,
  description TEXT NOT NULL,
  example_id TEXT
);

-- Annotations, key images, notes, reports, segmentations and Orvex screens:
-- one JSON document per item, tied to its study so removal is one statement.
CREATE TABLE IF NOT EXISTS workspace_items (
  section TEXT NOT NULL,
  id TEXT NOT NULL,
  study_uid TEXT,
  body TEXT NOT NULL,
  PRIMARY KEY (section, id)
);

CREATE INDEX IF NOT EXISTS workspace_items_study ON workspace_items (study_uid);

-- Single documents: navigation, per-study and per-series views, the scan
-- review checkpoint and settings.
CREATE TABLE IF NOT EXISTS workspace_kv (
  key TEXT PRIMARY KEY,
  body TEXT NOT NULL
);
