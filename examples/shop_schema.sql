-- shop_schema.sql - the example shop's database made with SQL statements:
-- customers, products, orders and their lines, product pictures and
-- reviews, with keys that are plain numbers so that SQL statements can name
-- them. CREATE DATABASE creates the database in the document root and
-- opens it; each CREATE that follows changes its catalog and commits.
-- Run it once, on a connection with no database open, then fill the
-- database with shop_data.sql:
--   kivsql -f examples/shop_schema.sql
--   kivsql -d shop -f examples/shop_data.sql

CREATE DATABASE shop;

-- Amounts are decimals of one domain, shown with two decimals; a mail
-- address must hold an @.
CREATE DOMAIN money AS DECIMAL(12, 2) DEFAULT 0 DISPLAY(14, '%.2f');
CREATE DOMAIN email AS VARCHAR(120) CHECK (VALUE LIKE '%@%');

CREATE TABLE customer (
    id          INT32 PRIMARY KEY,
    name        VARCHAR(80) NOT NULL,
    mail        email,
    country     CHAR(2) DEFAULT 'NL',
    joined      DATE,
    credit      money
);
-- No two customers share a mail address: a hash key, looked up whole.
CREATE UNIQUE INDEX customer_mail USING HASH ON customer (mail);

CREATE TABLE product (
    code        INT32 PRIMARY KEY,
    title       VARCHAR(100) NOT NULL,
    price       money NOT NULL,
    weight_kg   DOUBLE DEFAULT 0.5
);
-- Titles are unique and kept in order in an AVL tree.
CREATE UNIQUE INDEX by_title USING AVL_TREE ON product (title ASC);

-- Deleting a customer deletes their orders, and an order its lines.
CREATE TABLE orders (
    id          INT64 PRIMARY KEY,
    customer    INT32 NOT NULL REFERENCES customer ON DELETE CASCADE,
    placed      DATE NOT NULL,
    note        VARCHAR(200)
);
CREATE INDEX orders_placed ON orders (placed DESC);

-- A line keeps its order when its product goes (product becomes NULL).
CREATE TABLE order_line (
    order_id    INT64 NOT NULL,
    line_no     INT16 NOT NULL,
    product     INT32 REFERENCES product ON DELETE SET NULL,
    quantity    INT32 DEFAULT 1 CHECK (quantity > 0),
    amount      money,
    PRIMARY KEY (order_id, line_no),
    FOREIGN KEY (order_id) REFERENCES orders ON DELETE CASCADE
);

-- Large objects: a picture's bytes (BLOB) and a review's text (CLOB).
CREATE TABLE picture (
    product     INT32 NOT NULL REFERENCES product ON DELETE CASCADE,
    taken       DATE,
    image       BLOB
);

CREATE TABLE review (
    product     INT32 NOT NULL REFERENCES product ON DELETE CASCADE,
    customer    INT32 REFERENCES customer ON DELETE SET NULL,
    stars       INT16 CHECK (stars BETWEEN 1 AND 5),
    written     DATE,
    body        CLOB
);

-- Every new customer is noted in the sign-up log by a row trigger: each
-- INSERT INTO customer adds its row here, in the same transaction.
CREATE TABLE signup (
    customer    INT32 NOT NULL,
    country     CHAR(2)
);
CREATE TRIGGER log_signup AFTER INSERT ON customer REFERENCING NEW AS n
    FOR EACH ROW INSERT INTO signup VALUES (n.id, n.country);

-- A stored procedure: CALL order_size(1006) sizes an order by its lines
-- (counted in a variable by a FOR loop over a query, then IF) and returns
-- one row.
CREATE PROCEDURE order_size(IN o BIGINT)
BEGIN
    DECLARE n INT DEFAULT 0;
    DECLARE kind VARCHAR(8);
    FOR line AS SELECT quantity FROM order_line WHERE order_id = o DO
        SET n = n + 1;
    END FOR;
    IF n >= 3 THEN
        SET kind = 'large';
    ELSEIF n = 2 THEN
        SET kind = 'medium';
    ELSE
        SET kind = 'small';
    END IF;
    SELECT id, n AS lines, kind AS kind FROM orders WHERE id = o;
END;
