/*
 * Holds the SQL text of the built-in sample database as two scripts: one that creates six tables,
 * five indexes and one view, and one that fills the tables with rows. connect_sqlite_sample runs
 * the schema script and then the data script on a fresh in-memory connection, so the data script
 * relies on every table already existing. That connection has foreign keys switched on, so the
 * inserts must keep parent tables ahead of the tables that refer to them.
 */
#include "engine_sqlite/sample_database.h"

namespace db_client {

// The declared types such as DATE, DATETIME, BOOLEAN and NUMERIC(10,2) only give SQLite's type
// affinity, so a value is stored by its own storage class: 0.99 in unit_price is stored and read
// back as a REAL, dates as TEXT, and explicit as the integer 0 or 1. The view uses LEFT JOINs so
// that a track with no album or genre still appears, with NULL in the joined columns.
const std::string_view kSampleSchemaScript = R"sql(
CREATE TABLE artists (
  artist_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  country TEXT,
  founded INTEGER
);
CREATE TABLE albums (
  album_id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  artist_id INTEGER NOT NULL REFERENCES artists(artist_id),
  release_date DATE,
  rating REAL
);
CREATE TABLE genres (
  genre_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE tracks (
  track_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  album_id INTEGER REFERENCES albums(album_id),
  genre_id INTEGER REFERENCES genres(genre_id),
  duration_ms INTEGER NOT NULL,
  unit_price NUMERIC(10,2) NOT NULL DEFAULT 0.99,
  explicit BOOLEAN NOT NULL DEFAULT 0,
  composer TEXT
);
CREATE TABLE customers (
  customer_id INTEGER PRIMARY KEY,
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL,
  email TEXT NOT NULL UNIQUE,
  city TEXT,
  country TEXT,
  signup_at DATETIME
);
CREATE TABLE invoices (
  invoice_id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(customer_id),
  invoice_date DATETIME NOT NULL,
  total NUMERIC(10,2) NOT NULL
);
CREATE INDEX idx_albums_artist ON albums(artist_id);
CREATE INDEX idx_tracks_album ON tracks(album_id);
CREATE INDEX idx_tracks_genre ON tracks(genre_id);
CREATE INDEX idx_invoices_customer ON invoices(customer_id);
CREATE INDEX idx_customers_country ON customers(country);
CREATE VIEW track_catalog AS
  SELECT t.track_id, t.name AS track, ar.name AS artist, al.title AS album, g.name AS genre, t.unit_price
  FROM tracks t
  LEFT JOIN albums al ON al.album_id = t.album_id
  LEFT JOIN artists ar ON ar.artist_id = al.artist_id
  LEFT JOIN genres g ON g.genre_id = t.genre_id;
)sql";

// Rows are inserted as genres, artists, albums, tracks, customers, invoices, so each REFERENCES
// target exists before a row points at it; with foreign keys enforced, swapping two of these
// statements would make the script fail. Some cells are NULL on purpose (artist 6's country, album
// 5's rating, customer 4's city, customer 5's signup_at, several composers), and the dates are
// plain text strings.
const std::string_view kSampleDataScript = R"sql(
INSERT INTO genres (genre_id, name) VALUES
  (1, 'Rock'), (2, 'Jazz'), (3, 'Electronic'), (4, 'Classical'), (5, 'Hip-Hop'), (6, 'Ambient');
INSERT INTO artists (artist_id, name, country, founded) VALUES
  (1, 'The Velvet Orchard', 'GB', 1976),
  (2, 'Mira Solvang Quartet', 'NO', 1988),
  (3, 'Neon Tideline', 'DE', 2004),
  (4, 'Aurelia Chamber Ensemble', 'AT', 1992),
  (5, 'Kilo Verse', 'US', 2011),
  (6, 'Drift Cartography', NULL, 2019),
  (7, 'Los Faroles', 'MX', 1999);
INSERT INTO albums (album_id, title, artist_id, release_date, rating) VALUES
  (1, 'Paper Lanterns', 1, '1981-05-12', 4.2),
  (2, 'Orchard at Dusk', 1, '1994-10-03', 4.6),
  (3, 'Blue Fjord Sessions', 2, '1990-02-20', 4.9),
  (4, 'Signal Bloom', 3, '2008-07-18', 4.1),
  (5, 'Quiet Counterpoint', 4, '1997-11-08', NULL),
  (6, 'City Syllables', 5, '2015-04-24', 3.9),
  (7, 'Low Tide Maps', 6, '2022-01-14', 4.4),
  (8, 'Luz de Madrugada', 7, '2003-09-30', 4.0);
INSERT INTO tracks (track_id, name, album_id, genre_id, duration_ms, unit_price, explicit, composer) VALUES
  (1, 'Lantern Road', 1, 1, 241000, 0.99, 0, 'R. Hale'),
  (2, 'Glass Harvest', 1, 1, 198000, 0.99, 0, NULL),
  (3, 'Evening Wire', 2, 1, 312000, 1.29, 0, 'R. Hale'),
  (4, 'Fjord Blue', 3, 2, 455000, 0.99, 0, 'M. Solvang'),
  (5, 'Northern Brushes', 3, 2, 600000, 1.49, 0, 'M. Solvang'),
  (6, 'Pulse Garden', 4, 3, 287000, 0.79, 0, NULL),
  (7, 'Static Petals', 4, 3, 334000, 0.99, 0, 'J. Brandt'),
  (8, 'Adagio for Late Trains', 5, 4, 522000, 1.29, 0, 'A. Reiner'),
  (9, 'Minuet in Grey', 5, 4, 276000, 0.99, 0, 'A. Reiner'),
  (10, 'Corner Store Sonnets', 6, 5, 214000, 1.29, 1, 'K. Verse'),
  (11, 'Bus Stop Cipher', 6, 5, 229000, 1.29, 1, NULL),
  (12, 'Tidal Atlas', 7, 6, 580000, 0.79, 0, NULL),
  (13, 'Salt Charts', 7, 6, 410000, 0.99, 0, 'D. Carto'),
  (14, 'Farol del Norte', 8, 1, 263000, 1.49, 0, 'L. Ortega'),
  (15, 'Madrugada', 8, 3, 301000, 0.99, 0, NULL);
INSERT INTO customers (customer_id, first_name, last_name, email, city, country, signup_at) VALUES
  (1, 'Ada', 'Lindqvist', 'ada.lindqvist@example.com', 'Uppsala', 'SE', '2023-01-09 10:15:00'),
  (2, 'Tomas', 'Ferreira', 'tomas.ferreira@example.com', 'Porto', 'PT', '2023-02-17 18:42:30'),
  (3, 'Keiko', 'Tanabe', 'keiko.tanabe@example.com', 'Sapporo', 'JP', '2023-03-03 07:05:12'),
  (4, 'Louis', 'Martel', 'louis.martel@example.com', NULL, 'FR', '2023-05-21 21:00:00'),
  (5, 'Priya', 'Raman', 'priya.raman@example.com', 'Pune', 'IN', NULL),
  (6, 'Grace', 'Okafor', 'grace.okafor@example.com', 'Lagos', 'NG', '2023-11-30 12:30:45');
INSERT INTO invoices (invoice_id, customer_id, invoice_date, total) VALUES
  (1, 1, '2023-01-15 09:00:00', 1.98),
  (2, 1, '2023-04-02 14:20:00', 0.99),
  (3, 2, '2023-03-11 11:45:00', 4.47),
  (4, 3, '2023-06-25 16:10:00', 2.28),
  (5, 3, '2023-09-01 08:30:00', 0.79),
  (6, 4, '2023-07-19 19:55:00', 2.58),
  (7, 5, '2023-12-05 10:05:00', 1.49);
)sql";

}  // namespace db_client
