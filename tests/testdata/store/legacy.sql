-- A data file from before the key moved to the credential store: the key is a
-- row of configuracoes. Made with: sqlite3 legacy.db < legacy.sql
CREATE TABLE IF NOT EXISTS configuracoes (chave TEXT PRIMARY KEY, valor TEXT);
CREATE TABLE IF NOT EXISTS colunas (id TEXT PRIMARY KEY, titulo TEXT NOT NULL, eh_pesquisa INTEGER NOT NULL, cache_dados TEXT);
INSERT INTO configuracoes VALUES ('tema', 'light');
INSERT INTO configuracoes VALUES ('tamanho_fonte', '15');
INSERT INTO configuracoes VALUES ('scraper_api_key', 'legacy-0123456789abcdef');
INSERT INTO colunas VALUES ('col-1', 'nasa', 0, '');
INSERT INTO colunas VALUES ('col-2', 'rust lang', 1, '[{"id": "1", "text": "caf\u00e9"}]');
-- An id bound as a number by an older writer (the column keeps it as text).
INSERT INTO colunas VALUES (7, 'seven', 0, '');
