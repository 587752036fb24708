-- shop_queries.sql - a few queries and changes on the example shop, once
-- shop_data.sql has filled it, with one change kept by COMMIT and one
-- undone by ROLLBACK, and at the end an EXPORT of the orders to a text
-- file (shop_orders.txt, in the folder the shell runs in):
--   kivsql -d shop -f examples/shop_queries.sql

-- Orders with their customer and their total, newest first.
SELECT o.id, c.name, o.placed, COUNT(*) AS lines, SUM(l.amount) AS total
    FROM orders o, customer c, order_line l
    WHERE o.customer = c.id AND l.order_id = o.id
    GROUP BY o.id, c.name, o.placed
    ORDER BY o.placed DESC;

-- Sales per product: order lines, units and revenue, best sellers first.
SELECT p.title, COUNT(*) AS lines, SUM(l.quantity) AS units, SUM(l.amount) AS revenue
    FROM product p, order_line l
    WHERE l.product = p.code
    GROUP BY p.title
    ORDER BY 4 DESC;

-- Customers per country with their orders' count and average line.
SELECT c.country, COUNT(DISTINCT c.id) AS customers, COUNT(DISTINCT o.id) AS orders,
       SUM(l.amount) AS revenue, AVG(l.amount) AS avg_line
    FROM customer c, orders o, order_line l
    WHERE o.customer = c.id AND l.order_id = o.id
    GROUP BY c.country
    ORDER BY c.country;

-- Customers who have not ordered yet.
SELECT id, name, joined FROM customer WHERE id NOT IN (SELECT customer FROM orders);

-- Products dearer than the average price.
SELECT code, title, price FROM product WHERE price > (SELECT AVG(price) FROM product) ORDER BY price DESC;

-- Large objects: a picture's bytes and a review's text show their size.
SELECT p.title, pic.taken, pic.image FROM picture pic, product p WHERE pic.product = p.code;
SELECT r.stars, c.name, p.title, r.body
    FROM review r, customer c, product p
    WHERE r.customer = c.id AND r.product = p.code;

-- The stored procedure sizes two orders by their lines.
CALL order_size(1006);
CALL order_size(1005);

-- A new customer signs up; the trigger notes it in the sign-up log, which
-- holds the six customers of the data script before it.
INSERT INTO customer (id, name, mail, country, joined)
    VALUES (7, 'Greta Lind', 'greta@lind.se', 'SE', DATE '2024-07-01');
SELECT id, name, mail, country FROM customer WHERE joined >= DATE '2024-05-01' ORDER BY id;
SELECT customer, country FROM signup ORDER BY customer;

-- Prices under 10.00 go up by 1.00.
UPDATE product SET price = price + 1 WHERE price < 10.00;
SELECT code, title, price FROM product WHERE code IN (102, 105, 108) ORDER BY code;

-- The lines of orders placed before 2024 are archived away.
DELETE FROM order_line WHERE order_id IN (SELECT id FROM orders WHERE placed < DATE '2024-01-01');
SELECT order_id, COUNT(*) AS lines, SUM(amount) AS total FROM order_line GROUP BY order_id ORDER BY order_id;

-- With autocommit off a change waits: COMMIT keeps it, ROLLBACK undoes it.
SET TRANSACTION AUTOCOMMIT OFF;
-- Order 1008 has shipped: kept.
UPDATE orders SET note = 'shipped' WHERE id = 1008;
COMMIT;
-- A slip deletes every review; inside the transaction they are gone...
DELETE FROM review;
SELECT COUNT(*) AS reviews FROM review;
-- ...and the ROLLBACK brings them back.
ROLLBACK;
SET TRANSACTION AUTOCOMMIT ON;
SELECT id, note FROM orders WHERE id >= 1007 ORDER BY id;
SELECT COUNT(*) AS reviews FROM review;

-- The orders written out as a text file in the folder the shell runs in:
-- one line a row, texts and dates quoted, NULL as an empty field. IMPORT
-- reads such a file back.
EXPORT INTO FILE 'shop_orders.txt' FROM SELECT id, customer, placed, note FROM orders ORDER BY id;
