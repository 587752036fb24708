-- shop_data.sql - the rows of the example shop (examples/shop_schema.sql):
-- six customers, eight products, eight orders with their lines (imported
-- from the text file shop_order_lines.txt), two pictures (BLOB, written as
-- X'...' hex literals: the first bytes of a PNG file) and three reviews
-- (CLOB, from string literals). Each INSERT adds one row and commits it;
-- run it once on a new database, from the project's root:
--   kivsql -f examples/shop_schema.sql
--   kivsql -d shop -f examples/shop_data.sql

INSERT INTO customer (id, name, mail, country, joined, credit)
    VALUES (1, 'Anna de Vries', 'anna@devries.nl', 'NL', DATE '2023-01-14', 250.00);
INSERT INTO customer (id, name, mail, country, joined, credit)
    VALUES (2, 'Bram Jansen', 'bram.jansen@example.nl', 'NL', DATE '2023-03-02', 0);
INSERT INTO customer (id, name, mail, country, joined, credit)
    VALUES (3, 'Claire Dubois', 'claire@dubois.fr', 'FR', DATE '2023-06-21', 120.50);
INSERT INTO customer (id, name, mail, country, joined, credit)
    VALUES (4, 'Dieter Krause', 'd.krause@example.de', 'DE', DATE '2024-01-09', 0);
INSERT INTO customer (id, name, mail, country, joined, credit)
    VALUES (5, 'Elena Rossi', 'elena.rossi@example.it', 'IT', DATE '2024-02-17', 75.00);
-- No country: the column's default, NL.
INSERT INTO customer (id, name, mail, joined)
    VALUES (6, 'Femke Bakker', 'femke@bakker.nl', DATE '2024-05-30');

INSERT INTO product (code, title, price, weight_kg) VALUES (101, 'Espresso beans 1 kg', 18.95, 1.0);
INSERT INTO product (code, title, price, weight_kg) VALUES (102, 'Ceramic mug', 9.50, 0.35);
INSERT INTO product (code, title, price, weight_kg) VALUES (103, 'Pour-over kettle', 44.00, 1.2);
INSERT INTO product (code, title, price, weight_kg) VALUES (104, 'Burr grinder', 129.00, 2.8);
INSERT INTO product (code, title, price, weight_kg) VALUES (105, 'Paper filters (100)', 4.25, 0.2);
INSERT INTO product (code, title, price, weight_kg) VALUES (106, 'Milk frother', 24.99, 0.4);
INSERT INTO product (code, title, price, weight_kg) VALUES (107, 'Travel tumbler', 19.90, 0.3);
-- No weight: the column's default, 0.5.
INSERT INTO product (code, title, price) VALUES (108, 'Tasting notebook', 7.80);

INSERT INTO orders (id, customer, placed, note) VALUES (1001, 1, DATE '2023-02-03', 'first order');
INSERT INTO orders (id, customer, placed, note) VALUES (1002, 3, DATE '2023-07-11', NULL);
INSERT INTO orders (id, customer, placed, note) VALUES (1003, 1, DATE '2023-11-28', 'gift wrap');
INSERT INTO orders (id, customer, placed, note) VALUES (1004, 2, DATE '2024-01-15', NULL);
INSERT INTO orders (id, customer, placed, note) VALUES (1005, 4, DATE '2024-02-02', 'leave at the door');
INSERT INTO orders (id, customer, placed, note) VALUES (1006, 5, DATE '2024-03-19', NULL);
INSERT INTO orders (id, customer, placed, note) VALUES (1007, 3, DATE '2024-04-06', NULL);
INSERT INTO orders (id, customer, placed, note) VALUES (1008, 1, DATE '2024-06-12', 'office');

-- The lines come from a text file, one line a row in the table's column
-- order (order_id, line_no, product, quantity, amount): IMPORT inserts them
-- all in one statement. A field left empty takes the column's default
-- (quantity 1); '#' lines are comments. The path is read from the folder
-- the shell runs in (the project's root for scripts/run-example).
IMPORT INTO order_line FROM FILE 'examples/shop_order_lines.txt';

-- Pictures: the signature and the header chunk of a PNG file.
INSERT INTO picture (product, taken, image) VALUES (101, DATE '2023-01-05',
    X'89504E470D0A1A0A0000000D494844520000028000000168080600000085A1B4E3');
INSERT INTO picture (product, taken, image) VALUES (104, DATE '2023-05-20',
    X'89504E470D0A1A0A0000000D49484452000001E0000001E00802000000E5A6C1F0');

INSERT INTO review (product, customer, stars, written, body) VALUES (101, 1, 5, DATE '2023-02-20',
    'Rich and chocolatey, with a long finish. Ground a little finer than usual it makes a perfect espresso.');
INSERT INTO review (product, customer, stars, written, body) VALUES (104, 3, 4, DATE '2023-08-01',
    'Grinds evenly from espresso to French press. Loud, but the burrs are easy to clean.');
INSERT INTO review (product, customer, stars, written, body) VALUES (106, 4, 2, DATE '2024-02-25',
    'Foams well for a week, then the whisk came loose.');
