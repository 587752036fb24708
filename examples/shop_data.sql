-- shop_data.sql - the rows of the example shop (examples/shop_schema.sql):
-- six customers, eight products, eight orders with their lines, two
-- pictures (BLOB, written as X'...' hex literals: the first bytes of a PNG
-- file) and three reviews (CLOB, from string literals). Each INSERT adds
-- one row and commits it; run it once on a new database:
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

-- The lines: amount = quantity x the product's price.
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1001, 1, 101, 2, 37.90);
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1001, 2, 105, 1, 4.25);
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1002, 1, 104, 1, 129.00);
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1002, 2, 101, 1, 18.95);
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1003, 1, 102, 4, 38.00);
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1003, 2, 108, 1, 7.80);
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1004, 1, 103, 1, 44.00);
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1004, 2, 105, 2, 8.50);
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1005, 1, 106, 1, 24.99);
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1006, 1, 101, 3, 56.85);
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1006, 2, 107, 2, 39.80);
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1006, 3, 102, 2, 19.00);
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1007, 1, 104, 1, 129.00);
-- No quantity: the column's default, 1.
INSERT INTO order_line (order_id, line_no, product, amount) VALUES (1008, 1, 103, 44.00);
INSERT INTO order_line (order_id, line_no, product, quantity, amount) VALUES (1008, 2, 101, 2, 37.90);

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
