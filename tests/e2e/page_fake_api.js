'use strict';
// A stand-in for the native bridge, for page tests in a plain browser. It
// keeps its store in localStorage so that a reload plays a restart, records
// every call, fails operations on demand and pushes configured feeds, each
// followed by what it came to (estados: term -> estado, for failures).
(function () {
  const KEY = 'quorvel-fake-store';
  const load = () => {
    try { return JSON.parse(localStorage.getItem(KEY)) || null; } catch (e) { return null; }
  };
  const fresh = () => ({ prefs: {}, key: null, columns: [], layout: null, feeds: {}, estados: {}, fail: {}, opened: [], notified: [], calls: [] });
  const store = load() || fresh();
  // After a reset this page's copy is stale: it must not write it back.
  let stale = false;
  const save = () => { if (!stale) localStorage.setItem(KEY, JSON.stringify(store)); };
  window.__fake = {
    store,
    save,
    reset(s) { stale = true; localStorage.setItem(KEY, JSON.stringify(Object.assign(fresh(), s || {}))); },
  };

  function push(id, username, tweets, append, estado) {
    setTimeout(() => {
      window.renderizarFeedPerfil({ id_coluna: id, username, tweets, append });
      window.renderizarEstadoColuna({ id_coluna: id, estado, detalhe: 'As the stand-in says: ' + estado + '.' });
    }, 10);
  }

  function refresh(term, id, cursor) {
    const failed = store.key ? store.estados[term] : 'sem_chave';
    const cards = !failed && store.feeds[term] ? store.feeds[term] : [];
    const append = !!cursor;
    if (!append && cards.length) {
      const row = store.columns.find((c) => c.id === String(id));
      if (row) row.cache = JSON.stringify(cards);
    }
    save();
    push(id, term, cards, append, failed || (cards.length ? 'ok' : 'vazio'));
    return true;
  }

  const ops = {
    iniciar_base_dados: () => null,
    obter_api_key: () => store.key,
    salvar_api_key: (k) => { if (typeof k !== 'string') throw new Error('key must be text'); store.key = k.trim(); return true; },
    salvar_tema: (t) => { store.prefs.tema = t; return true; },
    obter_tema: () => ('tema' in store.prefs ? store.prefs.tema : 'dark'),
    obter_tamanho_fonte: () => {
      if (!('fonte' in store.prefs)) return 12;
      const n = String(store.prefs.fonte).trim();
      if (!/^[+-]?\d+$/.test(n)) throw new Error('stored size is not a number');
      return Number(n);
    },
    salvar_tamanho_fonte: (n) => { store.prefs.fonte = n; return true; },
    salvar_coluna_banco: (id, titulo, pesquisa) => {
      if (titulo === null) return true;
      if (!store.columns.some((c) => c.id === String(id))) store.columns.push({ id: String(id), titulo, eh_pesquisa: !!pesquisa, cache: '' });
      return true;
    },
    atualizar_cache_coluna: (id, lista) => {
      const row = store.columns.find((c) => c.id === String(id));
      if (row) row.cache = JSON.stringify(lista);
      return true;
    },
    remover_coluna_banco: (id) => { store.columns = store.columns.filter((c) => c.id !== String(id)); return true; },
    carregar_colunas_salvas: () => store.columns.map((c) => ({ id: c.id, titulo: c.titulo, eh_pesquisa: c.eh_pesquisa, cache: c.cache })),
    carregar_colunas_com_cartoes: () => store.columns.map((c) => {
      let cartoes = null;
      if (c.cache) {
        // Read as the native side reads it: NaN and Infinity are numbers.
        const text = c.cache.replace(/"(?:[^"\\]|\\.)*"|-?Infinity|NaN/g, (m) => (m[0] === '"' ? m : m === 'NaN' ? '"__nan"' : '"__inf"'));
        try {
          cartoes = JSON.parse(text, (k, v) => (v === '__nan' ? NaN : v === '__inf' ? Infinity : v));
        } catch (e) { cartoes = false; }
        if (!Array.isArray(cartoes)) cartoes = false;
      }
      return { id: c.id, titulo: c.titulo, eh_pesquisa: c.eh_pesquisa, cartoes };
    }),
    obter_layout_deck: () => store.layout,
    salvar_layout_deck: (l) => {
      if (!l || typeof l !== 'object' || Array.isArray(l)) throw new Error('salvar_layout_deck: the layout must be an object');
      store.layout = l;
      return true;
    },
    abrir_link_externo: (url) => { if (url) store.opened.push(url); return true; },
    requisitar_scraper_tech: () => [],
    buscar_feed_perfil: (u, id, cursor) => refresh(u, id, cursor),
    buscar_na_rede: (t, id, cursor) => refresh(t, id, cursor),
    forcar_atualizacao_botao: (t, id) => refresh(t, id, ''),
    notificar_novas_postagens: (id, titulo, texto) => {
      if (typeof id !== 'string' || !id || typeof titulo !== 'string') throw new Error('notificar_novas_postagens: the column id and title must be text');
      (store.notified = store.notified || []).push({ key: id, summary: titulo, body: texto || '' });
      return true;
    },
  };

  const api = {};
  for (const [name, fn] of Object.entries(ops)) {
    api[name] = (...args) => new Promise((resolve, reject) => {
      store.calls.push([name].concat(args.map((a) => (name === 'salvar_api_key' ? '***' : a))).slice(0, 3));
      if (store.calls.length > 400) store.calls.splice(0, 200);
      const failure = store.fail[name];
      setTimeout(() => {
        if (failure) { save(); reject(new Error(failure)); return; }
        try { const r = fn(...args); save(); resolve(JSON.parse(JSON.stringify(r === undefined ? null : r))); } catch (e) { save(); reject(e); }
      }, 1);
    });
  }
  window.Api = api;
})();
