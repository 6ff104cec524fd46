'use strict';
// The deck as a text to copy elsewhere, and such a text taken back: its
// columns (order, width, interval) and the muted words and accounts. The
// key is never part of it.
// Needs the deck and the mutes; gives { text, read, take, wire }.
(window.QuorvelParts = window.QuorvelParts || {}).transfer = function ({ copyText, deck, INTERVALS, mutes, t, WIDTHS }) {
  const KIND = 'quorvel-deck';
  const TEXT_MAX = 1 << 20;
  const COLUMNS_MAX = 200;

  const transfer = {
    text() {
      return JSON.stringify({
        tipo: KIND,
        versao: 1,
        colunas: deck.columns.map((c) => ({ titulo: c.titulo, eh_pesquisa: c.search, largura: c.width, intervalo: c.every })),
        silenciados: mutes.toLayout(),
      }, null, 2);
    },

    // Reads a deck text; gives { columns, mutes, unreadable, overCap } or throws
    // with a message for the user.
    read(text) {
      if (typeof text !== 'string' || !text.trim()) throw new Error(t('transfer.empty'));
      if (text.length > TEXT_MAX) throw new Error(t('transfer.tooLong'));
      let v;
      try { v = JSON.parse(text); } catch (e) { throw new Error(t('transfer.notDeck')); }
      if (!v || typeof v !== 'object' || v.tipo !== KIND || !Array.isArray(v.colunas)) throw new Error(t('transfer.notDeck'));
      const columns = [];
      let unreadable = 0;
      for (const c of v.colunas.slice(0, COLUMNS_MAX)) {
        const titulo = c && typeof c.titulo === 'string' ? c.titulo.trim() : '';
        const kind = titulo && titulo.length <= 200 ? deck.classify(titulo) : null;
        if (!kind || (c.eh_pesquisa !== undefined && typeof c.eh_pesquisa !== 'boolean')) { unreadable++; continue; }
        columns.push({
          titulo,
          search: c.eh_pesquisa === undefined ? kind === 'search' : c.eh_pesquisa,
          width: WIDTHS[c.largura] ? c.largura : 'm',
          every: INTERVALS.includes(c.intervalo) ? c.intervalo : 5,
        });
      }
      // Readable or not, entries past the cap are not looked at.
      const overCap = Math.max(0, v.colunas.length - COLUMNS_MAX);
      const s = v.silenciados && typeof v.silenciados === 'object' ? v.silenciados : {};
      return { columns, mutes: { words: Array.isArray(s.palavras) ? s.palavras : [], accounts: Array.isArray(s.contas) ? s.contas : [] }, unreadable, overCap };
    },

    // Adds the columns a deck text names that the deck lacks, at its end,
    // and its muted words and accounts. Gives the sentence that sums it up.
    async take(text) {
      const d = transfer.read(text);
      const added = [];
      let already = 0;
      for (const c of d.columns) {
        if (deck.find(c.titulo, c.search)) { already++; continue; }
        const col = await deck.add(c.titulo, { search: c.search, width: c.width, every: c.every, quiet: true });
        if (col) added.push(col);
      }
      deck.refreshAll(false, added);
      mutes.add(d.mutes.words, d.mutes.accounts);
      const parts = [t('transfer.added', { n: added.length })];
      if (already) parts.push(t('transfer.already', { n: already }));
      if (d.unreadable) parts.push(t('transfer.unreadable', { n: d.unreadable }));
      if (d.overCap) parts.push(t('transfer.overCap', { n: d.overCap, max: COLUMNS_MAX }));
      return parts.join(' ');
    },

    wire() {
      const area = document.getElementById('deck-text');
      const result = document.getElementById('deck-result');
      document.getElementById('deck-export').addEventListener('click', async () => {
        area.value = transfer.text();
        area.focus();
        area.select();
        const copied = await copyText(area.value);
        area.select();
        result.textContent = t(copied ? 'transfer.copied' : 'transfer.selected');
      });
      document.getElementById('deck-import').addEventListener('click', async () => {
        try {
          result.textContent = await transfer.take(area.value);
        } catch (e) {
          result.textContent = e.message;
        }
      });
    },
  };
  return transfer;
};
