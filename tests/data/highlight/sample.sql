-- Schema for notes
CREATE TABLE notes (
    id INTEGER PRIMARY KEY,
    title TEXT NOT NULL,
    body TEXT DEFAULT '',
    created_at TIMESTAMP
);

/* seed data */
INSERT INTO notes (title, body) VALUES ('Hello', 'It''s a “test”');

select id, title from notes where id between 1 and 10 order by created_at desc limit 5;
